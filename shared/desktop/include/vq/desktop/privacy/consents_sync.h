#pragma once
// The consents synchronisation after each successful account check: revocations made elsewhere are
// taken over, revocations still pending here are delivered, and "app_opened" is sent once per run.
// sync_consents blocks (requests to the account service, and to the analytics service unless its
// capture is sent elsewhere); any worker.

#include <functional>

#include "vq/core/task_pool.h"
#include "vq/desktop/command_frame.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::privacy {

using desktop::TaskSpawner;

// One run. Holds the consents lock across its requests and the save; nothing is reported. The
// "app_opened" capture is handed to `capture_on` after the lock is released (none: sent here), so
// the analytics service never holds the queue of the consents file's writers.
void sync_consents(PrivacyState& privacy, account::AccountState& account,
                   const TaskSpawner& capture_on = nullptr);
// Posts one run to `pool` and returns at once; its capture goes to `capture_pool` (none: `pool`'s
// thread sends it).
void spawn_consents_sync(TaskPool& pool, PrivacyState& privacy, account::AccountState& account,
                         TaskPool* capture_pool = nullptr);
// The AccountHooks::consents_sync the set-up installs: runs on `pool` (the consents file's
// writers' sequence), captures on `capture_pool` (the workers). All three must outlive the account.
std::function<void(account::AccountState&)> consents_sync_hook(PrivacyState& privacy, TaskPool& pool,
                                                               TaskPool& capture_pool);

}  // namespace vq::privacy
