#pragma once
// UpdateState: the one long-lived record of the update machinery. It holds the status the page is
// shown, whether a check runs, when the last check began and the downloaded, verified update that
// waits to be installed. The status changes only through set_update_status, which stores it and
// then announces it as "update-status" to the windows "about" and "main", with the lock released
// first. The pending update goes in with put_pending_update and out with take_pending_update.
//
// Threads: any. The lock is held only to copy, replace or move a field, never across a request, a
// verification, an install or an emission. A poisoned lock is taken and its data used unchanged.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/event_sink.h"
#include "vq/core/guarded.h"

namespace vq::update {

enum class UpdateFailReason { kOffline, kSignature, kInvalid, kOther };

// "offline", "signature", "invalid", "other".
std::string_view fail_reason_text(UpdateFailReason reason);

// The offered update as the page sees it: the vetted version text and the cleaned notes ("" when
// the release has none).
struct UpdateOffer {
  std::string version;
  std::string notes;
  bool operator==(const UpdateOffer&) const = default;
};

enum class UpdatePhase { kDisabled, kIdle, kChecking, kDownloading, kReady, kFailed };

// "disabled", "idle", "checking", "downloading", "ready", "failed".
std::string_view update_phase_text(UpdatePhase phase);

// A status: downloading and ready carry an offer, failed a reason, the others nothing.
struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::kIdle;
  std::optional<UpdateOffer> offer;
  std::optional<UpdateFailReason> reason;

  static UpdateStatus disabled() { return {UpdatePhase::kDisabled, {}, {}}; }
  static UpdateStatus idle() { return {UpdatePhase::kIdle, {}, {}}; }
  static UpdateStatus checking() { return {UpdatePhase::kChecking, {}, {}}; }
  static UpdateStatus downloading(UpdateOffer o) { return {UpdatePhase::kDownloading, std::move(o), {}}; }
  static UpdateStatus ready(UpdateOffer o) { return {UpdatePhase::kReady, std::move(o), {}}; }
  static UpdateStatus failed(UpdateFailReason r) { return {UpdatePhase::kFailed, {}, r}; }
  bool operator==(const UpdateStatus&) const = default;
};

// The status in its JSON form: {"state":…} followed by "offer" {"version","notes"} while
// downloading or ready, or "reason" when failed.
nlohmann::ordered_json write_update_status(const UpdateStatus& status);
// Adds "offer" with "version" and "notes", in that order, to a status object.
void write_update_offer(nlohmann::ordered_json& status_object, const UpdateOffer& offer);

// What the updater's release check returned for an offered update: what it needs to verify and
// install it. The program reads only the version, the notes and the address.
struct ReleaseRecord {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the installer's download address
  std::string signature;  // base64 of the installer's minisign signature file
};

// A downloaded update whose bytes verified against the release's signature when stored.
struct PendingUpdate {
  ReleaseRecord release;
  std::vector<uint8_t> installer;
  // Where update_install wrote the verified installer for the exit to start; none before.
  std::optional<std::filesystem::path> written = std::nullopt;
};

struct UpdateData {
  UpdateStatus status;
  bool busy = false;                                   // a check runs; set and cleared by it alone
  std::optional<std::chrono::nanoseconds> last_check;  // monotonic instant the last check began
  std::optional<PendingUpdate> pending;
};

struct UpdateState {
  // "idle" when the updater is configured, "disabled" otherwise.
  explicit UpdateState(bool updater_configured);
  Guarded<UpdateData> data;
  // Set once the exit begins: no check starts any more, and a running one's transfers end.
  std::atomic<bool> ending{false};
};

// Copies the status under the lock (the command "update_status" answers its JSON form).
UpdateStatus current_update_status(UpdateState& state);

// Stores `status`, then emits it to "about" and then to "main". Emits every time, even when the
// status did not change; a window that is not open receives nothing.
void set_update_status(UpdateState& state, EventSink& events, UpdateStatus status);

// Replaces (and releases) any pending update.
void put_pending_update(UpdateState& state, PendingUpdate pending);
// Moves the pending update out under the lock, leaving none; none when nothing waits. Changes
// neither the status, the busy flag nor the last-check time.
std::optional<PendingUpdate> take_pending_update(UpdateState& state);

}  // namespace vq::update
