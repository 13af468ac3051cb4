/*
 * Brings the stored consents in line with the server, then sends the app_opened event if usage
 * statistics are allowed. Under the consents lock, run merges server withdrawals into the local
 * copy, uploads withdrawals the server lacks and saves any change. The event follows after the
 * lock is released, on the capture spawner if one is given. sync_consents stops exceptions, and
 * spawn_consents_sync and the hook put the work on a pool.
 */
#include "vq/desktop/privacy/consents_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "vq/base/diag.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/privacy/analytics.h"
#include "vq/desktop/privacy/privacy_commands.h"

namespace vq::privacy {

namespace {

constexpr size_t kMaxExaminedRows = 500;

// Keeps the first usable row per purpose, which is the newest because the query sorts by creation
// time, descending. If a purpose has granted=false followed by an older granted=true, the result
// is false. Malformed rows are skipped without marking the purpose as seen.
std::vector<ConsentChange> server_view(const json::Value& reply) {
  std::vector<ConsentChange> view;
  if (!reply.is_array()) return view;
  std::array<bool, 3> seen{};
  size_t examined = 0;
  for (const auto& row : reply.items()) {
    // Skipped rows count too: 500 are looked at and the loop stops on the 501st, however long the
    // reply is.
    if (examined++ == kMaxExaminedRows) break;
    if (!row.is_object()) continue;
    const json::Value* purpose = row.find("purpose");
    const json::Value* granted = row.find("granted");
    if (purpose == nullptr || !purpose->is_string() || granted == nullptr ||
        granted->kind() != json::Kind::kBool)
      continue;
    auto p = purpose_from_text(purpose->string_value());
    if (!p || seen[static_cast<size_t>(*p)]) continue;
    seen[static_cast<size_t>(*p)] = true;
    view.push_back({*p, granted->bool_value()});
  }
  return view;
}

bool revoked_on_server(const std::vector<ConsentChange>& view, ConsentPurpose p) {
  return std::find(view.begin(), view.end(), ConsentChange{p, false}) != view.end();
}

void run(PrivacyState& privacy, account::AccountState& account, const TaskSpawner& capture_on) {
  bool usage_stats = false;
  std::optional<std::string> analytics_id;
  {
    // Held across the requests and the save, so no other holder of this lock can change the
    // consents between reading and writing them.
    std::lock_guard consents_lock(privacy.consents_lock());
    auto context = privacy_context(account, privacy);
    if (!context || !context->consents) return;
    const Consents& stored = *context->consents;
    const PrivacyIdentity& identity = context->identity;
    analytics_id = identity.analytics_id;

    Consents next = stored;
    auto reply = account::backend_select(
        account,
        fmt::format("consents?account_id=eq.{}&select=purpose,granted&order=created_at.desc&limit=100",
                    form_urlencode(identity.account_id)));
    if (reply) {
      auto view = server_view(*reply);
      // One direction only: a withdrawal on the server switches the local flag off, but a grant
      // there never switches it on.
      for (const auto& pair : view)
        if (!pair.granted) next.set_flag(pair.purpose, false);
      std::vector<ConsentChange> pending;
      for (auto p : stored.unsynced)
        if (!revoked_on_server(view, p)) pending.push_back({p, false});
      next.unsynced.clear();
      if (!pending.empty()) {
        auto inserted = account::backend_insert(
            account, "consents",
            consent_rows(identity.account_id, stored.notice_version, identity.device_id, pending));
        // The full stored list goes back, not just what was pending. With usage and error reports
        // unsynced and usage already withdrawn on the server, only error reports are sent; if that
        // fails both stay listed, and the next run filters them again.
        if (!inserted) next.unsynced = stored.unsynced;
      }
    }
    // When the server could not be reached, next still equals stored, so nothing is written and
    // the local consents stand.
    if (next != stored) {
      // A failed save is computed again by the next run.
      (void)save_consents(privacy.consents_path(), next);
      if (!next.surveys) privacy.lock_cache()->survey.reset();
      account.notify_status();
    }
    usage_stats = next.usage_stats;
  }

  {
    auto cache = privacy.lock_cache();
    if (cache->app_opened_sent) return;
    // Set before consent is looked at, so the first run to get here uses up the one chance:
    // consent given later does not send app_opened while this cache lives.
    cache->app_opened_sent = true;
  }
  if (!usage_stats || !analytics_id) return;
  auto capture = [&privacy, id = std::move(*analytics_id)] {
    (void)capture_event(privacy, "app_opened", id, analytics_base_properties(privacy.app_version()));
  };
  if (capture_on)
    capture_on(std::move(capture));
  else
    capture();
}

}  // namespace

void sync_consents(PrivacyState& privacy, account::AccountState& account, const TaskSpawner& capture_on) {
  try {
    run(privacy, account, capture_on);
  } catch (const std::exception& e) {
    diag::log("privacy", "consents synchronisation failed: {}", e.what());
  } catch (...) {
    diag::log("privacy", "consents synchronisation failed");
  }
}

// The task holds references to both states, and the capture task one to privacy, so they must
// outlive the work on either pool.
void spawn_consents_sync(TaskPool& pool, PrivacyState& privacy, account::AccountState& account,
                         TaskPool* capture_pool) {
  TaskSpawner capture_on;
  if (capture_pool != nullptr)
    capture_on = [capture_pool](std::function<void()> task) { capture_pool->post(std::move(task)); };
  pool.post([&privacy, &account, capture_on = std::move(capture_on)] {
    sync_consents(privacy, account, capture_on);
  });
}

std::function<void(account::AccountState&)> consents_sync_hook(PrivacyState& privacy, TaskPool& pool,
                                                               TaskPool& capture_pool) {
  return [&privacy, &pool, &capture_pool](account::AccountState& account) {
    spawn_consents_sync(pool, privacy, account, &capture_pool);
  };
}

}  // namespace vq::privacy
