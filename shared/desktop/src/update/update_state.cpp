/*
 * Turns the update status into the words and JSON sent to the pages, and keeps the status and the
 * pending update behind one lock. set_update_status stores a status first and then emits it as two
 * events. The pending update is moved in and out whole, so the state either holds it or has handed
 * it over.
 */
#include "vq/desktop/update/update_state.h"

#include "vq/core/events.h"

namespace vq::update {

std::string_view fail_reason_text(UpdateFailReason reason) {
  switch (reason) {
    case UpdateFailReason::kOffline:
      return "offline";
    case UpdateFailReason::kSignature:
      return "signature";
    case UpdateFailReason::kInvalid:
      return "invalid";
    case UpdateFailReason::kOther:
      break;
  }
  return "other";
}

std::string_view update_phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::kDisabled:
      return "disabled";
    case UpdatePhase::kIdle:
      return "idle";
    case UpdatePhase::kChecking:
      return "checking";
    case UpdatePhase::kDownloading:
      return "downloading";
    case UpdatePhase::kReady:
      return "ready";
    case UpdatePhase::kFailed:
      break;
  }
  return "failed";
}

void write_update_offer(nlohmann::ordered_json& status_object, const UpdateOffer& offer) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["version"] = offer.version;
  o["notes"] = offer.notes;
  status_object["offer"] = std::move(o);
}

// Adds details by phase: an offer while downloading or ready, a reason when failed. A missing
// detail is filled in rather than left out, so a failed status without a reason gives "state"
// "failed" and "reason" "other".
nlohmann::ordered_json write_update_status(const UpdateStatus& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = std::string(update_phase_text(status.phase));
  switch (status.phase) {
    case UpdatePhase::kDownloading:
    case UpdatePhase::kReady:
      write_update_offer(out, status.offer.value_or(UpdateOffer{}));
      break;
    case UpdatePhase::kFailed:
      out["reason"] = std::string(fail_reason_text(status.reason.value_or(UpdateFailReason::kOther)));
      break;
    default:
      break;
  }
  return out;
}

UpdateState::UpdateState(bool updater_configured) {
  data.lock_even_if_poisoned()->status = updater_configured ? UpdateStatus::idle() : UpdateStatus::disabled();
}

// The temporary guard lasts until the end of the return statement, so the copy is made under the
// lock.
UpdateStatus current_update_status(UpdateState& state) { return state.data.lock_even_if_poisoned()->status; }

void set_update_status(UpdateState& state, EventSink& events, UpdateStatus status) {
  // The guard is a temporary here too, so the lock ends with this statement.
  state.data.lock_even_if_poisoned()->status = status;
  // The lock is released before the windows hear of it, so a handler may ask update_status.
  const nlohmann::ordered_json payload = write_update_status(status);
  (void)events::emit<events::kUpdateStatusToAbout>(events, payload);
  (void)events::emit<events::kUpdateStatusToMain>(events, payload);
}

void put_pending_update(UpdateState& state, PendingUpdate pending) {
  std::optional<PendingUpdate> older;
  {
    auto data = state.data.lock_even_if_poisoned();
    older = std::exchange(data->pending, std::move(pending));
  }
  // The older update's bytes are released here, outside the lock.
}

std::optional<PendingUpdate> take_pending_update(UpdateState& state) {
  auto data = state.data.lock_even_if_poisoned();
  // The exchange leaves the slot empty, which a plain move would not: a moved-from optional still
  // counts as holding a value. A second call gets none.
  return std::exchange(data->pending, std::nullopt);
}

}  // namespace vq::update
