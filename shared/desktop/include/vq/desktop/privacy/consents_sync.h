#pragma once
// The consents synchronisation after each successful account check: revocations made elsewhere are
// taken over, revocations still pending here are delivered, and "app_opened" is sent once per run.
// sync_consents blocks (requests to the account service and the analytics service); any worker.

#include <functional>

#include "vq/core/task_pool.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::privacy {

// One run. Holds the consents lock across its requests and the save; nothing is reported.
void sync_consents(PrivacyState& privacy, account::AccountState& account);
// Posts one run to `pool` and returns at once.
void spawn_consents_sync(TaskPool& pool, PrivacyState& privacy, account::AccountState& account);
// The AccountHooks::consents_sync the set-up installs; `privacy` and `pool` must outlive the account.
std::function<void(account::AccountState&)> consents_sync_hook(PrivacyState& privacy, TaskPool& pool);

}  // namespace vq::privacy
