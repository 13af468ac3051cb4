#pragma once
// The account's life across the run: the start-up session task, the account-watch thread with the
// focus refresh and the change deferred while a reading runs, sign-out, and the three router-ready
// commands account_status, account_refresh and account_sign_out. Functions named run_* and the
// commands block their thread (run them on the worker pool); spawn_* return at once. The
// reader-closed step and the focus rule take only the state lock and may run on the window loop.

#include <memory>

#include "vq/core/command_args.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

// Sets the status notifier (emit_account_status) and posts run_startup_session to `workers`.
void spawn_startup_session(AccountState& state, TaskPool& workers);
// Reads the stored refresh token and logs "[account] startup session: {Found|Missing|Unavailable}";
// Found runs the account check, Missing shows signed out, Unavailable keeps checking with the
// check-failed code "credential_store".
void run_startup_session(AccountState& state);

// The watch thread's test: ready and the last check at least 300 s old (or none).
bool account_watch_due(AccountState& state);
// The main window's focus test: ready and the last check at least 30 s old (or none).
bool account_focus_refresh_due(AccountState& state);
// One background check: a changed phase is held back in deferred_phase while a reading runs.
void run_account_watch(AccountState& state);
// Starts the watch thread (30 s tick). The exit stops it, and waits for a check under way, before
// the state and its event sink go.
std::unique_ptr<PeriodicTask> spawn_account_watch_thread(AccountState& state);
// Posts run_account_watch to `workers`.
void spawn_account_refresh(AccountState& state, TaskPool& workers);
// The reader window was destroyed: applies a deferred phase while still ready. Returns whether a
// phase was applied (then call spawn_deferred_account_change).
bool apply_deferred_phase_on_reader_closed(AccountState& state);
// Waits for a running renewal to end, then publishes the status.
void spawn_deferred_account_change(AccountState& state, TaskPool& workers);

// Revokes the session at the service (when there is an access token) and forgets it locally,
// with the revoked device's id entry and the cache file. Never fails.
void sign_out(AccountState& state);

// Router-ready commands (no arguments).
CommandResult account_status(AccountState& state, const CommandArgs& args);
CommandResult account_refresh(AccountState& state, const CommandArgs& args);
CommandResult account_sign_out(AccountState& state, const CommandArgs& args);

}  // namespace vq::account
