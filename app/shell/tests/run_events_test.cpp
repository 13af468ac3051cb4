/*
 * Tests the handlers for window and run events against a fake window control, a manual clock and
 * account, update and assistant state held in memory. The fixture wires a RunEventContext whose
 * callbacks count calls or record versions, so a test feeds in one event and then reads the
 * counters, the hidden windows and the exit codes. The context keeps plain pointers to the
 * registry, clock and windows; a test that swaps in its own registry must point the context back
 * before that registry goes away. The cases cover closing to the tray, refresh on focus, destroyed
 * windows and the steps of the exit.
 */
#include "vq/app_shell/run_events.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "vq/app_core/database.h"
#include "vq/app_core/prefs.h"
#include "vq/app_shell/app_states.h"
#include "vq/base/event_sink.h"
#include "vq/desktop/account/account_state.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/platform/fake_trash.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {
namespace {

using namespace std::chrono_literals;

class FakeWindows final : public WindowControl {
 public:
  // The main window is reported as present in every case; the reader counts as present only while
  // a test sets the flag.
  bool window_exists(std::string_view label) const override {
    return label == "main" || (reader && label == "reader");
  }
  bool hide_window(std::string_view label) override {
    hidden.emplace_back(label);
    return true;
  }
  bool request_exit(int code) override {
    exit_codes.push_back(code);
    return true;
  }
  // Aborting satisfies the noreturn promise and ends the test run at once if a handler gets this
  // far.
  [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
  bool reader = false;
  std::vector<std::string> hidden;
  std::vector<int> exit_codes;
};

class RunEventsTest : public ::testing::Test {
 protected:
  RunEventsTest() {
    account::AccountConfig config;
    config.base_url = "http://127.0.0.1:1";  // never contacted: the handlers only read the phase
    config.app_key = "quilex";
    // A failed create does not stop the constructor: EXPECT only records the failure and account_
    // stays null.
    auto made = account::AccountState::create(std::move(config), make_curl_http_client({}), store_, events_,
                                              clock_, {});
    EXPECT_TRUE(made);
    if (made) account_ = std::move(*made);
    states_.manage(states::kTray, tray_);
    states_.manage(states::kAccount, account_);
    states_.manage(states::kUpdate, update_);
    states_.manage(states::kAssistant, assistant_);
    context_.states = &states_;
    context_.clock = &clock_;
    context_.windows = &windows_;
    // The library argument is ignored; the answer is whatever keep_in_tray_ holds at the time of
    // the call, so a test can change it between events.
    context_.load_keep_in_tray = [this](Library&) { return keep_in_tray_; };
    context_.spawn_account_refresh = [this] { ++refreshes_; };
    context_.spawn_deferred_account_change = [this] { ++deferred_changes_; };
    context_.stop_llm_server = [this](ServerSlot&) { ++server_stops_; };
    context_.verify_and_install = [this](const update::PendingUpdate& u) {
      installed_.push_back(u.release.version);
    };
  }

  // All three fields change under one lock. Leaving out the last argument clears any deferred
  // phase from an earlier step.
  void set_account(std::optional<account::AccountPhase> phase,
                   std::optional<std::chrono::nanoseconds> last_check,
                   std::optional<account::AccountPhase> deferred = {}) {
    auto data = account_->lock();
    data->phase = phase;
    data->last_check_at = last_check;
    data->deferred_phase = deferred;
  }
  // The lock lives only until the end of this expression, so the next handler call can take it
  // again.
  std::optional<account::AccountPhase> phase() { return account_->lock()->phase; }
  // A slot holding a server record without a process: what the exit path does with it is the test.
  void fill_slot() {
    // lock() yields a result that has to be unwrapped before the slot is reached, hence the double
    // dereference.
    auto slot = assistant_->server.lock();
    (*slot)->server.emplace(LlmServer::without_process_for_testing({}));
    (*slot)->model_id = "gemma-4-e2b";
  }

  desktop::StateRegistry states_;
  ManualClock clock_;
  platform::FakeCredentialStore store_;
  testing::RecordingEventSink events_;
  FakeWindows windows_;
  RunEventContext context_;
  std::shared_ptr<TrayState> tray_ = std::make_shared<TrayState>();
  std::shared_ptr<account::AccountState> account_;
  std::shared_ptr<desktop::UpdateState> update_ = std::make_shared<desktop::UpdateState>(true);
  std::shared_ptr<AssistantState> assistant_ = std::make_shared<AssistantState>();
  // Holds a Result so that a test can also play preferences that cannot be read.
  Result<bool> keep_in_tray_ = true;
  int refreshes_ = 0, deferred_changes_ = 0, server_stops_ = 0;
  std::vector<std::string> installed_;
};

TEST_F(RunEventsTest, CloseRequestHidesWhileKeptInTray) {
  struct Row {
    const char* name;
    bool library;
    Result<bool> keep;
    bool quitting;
    bool prevented;
    bool host = true;
  };
  // The first and third rows hide the window because the setting cannot be known: with no library,
  // even a stored false is not consulted. Quitting wins over the setting, as the fifth row keeps
  // true and still closes.
  const Row rows[] = {
      {"no library", false, false, false, true},
      {"keep in tray", true, true, false, true},
      {"preferences unreadable", true, Error("stored preferences are invalid"), false, true},
      {"keepInTray off", true, false, false, false},
      {"quitting", true, true, true, false},
      // No tray on screen to come back from: closing quits.
      {"no tray host", true, true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A registry of its own for each row lets the first row run with no library registered at all.
    desktop::StateRegistry states;
    states.manage(states::kTray, std::make_shared<TrayState>());
    states.get(states::kTray)->quitting = row.quitting;
    states.get(states::kTray)->host = row.host;
    if (row.library) states.manage(states::kLibrary, std::make_shared<Library>(LibraryStore{}));
    context_.states = &states;
    keep_in_tray_ = row.keep;
    windows_.hidden.clear();
    EXPECT_EQ(on_main_window_event(context_, "main", MainWindowEvent::kCloseRequested), row.prevented);
    // A prevented close must hide exactly one window, and an allowed close must hide none.
    EXPECT_EQ(windows_.hidden.size(), row.prevented ? 1u : 0u);
  }
  // The row's registry has been destroyed with its loop pass, so the context must be pointed back
  // before the next event.
  context_.states = &states_;
  EXPECT_FALSE(on_main_window_event(context_, "reader", MainWindowEvent::kCloseRequested));
}

TEST_F(RunEventsTest, CloseRequestNeverWaitsForTheLibrary) {
  platform::FakeTrash trash(std::filesystem::temp_directory_path());
  auto library = std::make_shared<Library>(std::move(open_memory_database()).value(), std::nullopt, trash);
  Prefs prefs;
  // Off is the telling value here: the table above shows that an unknown setting hides the window,
  // so an allowed close can only come from the stored preference.
  prefs.keep_in_tray = false;
  ASSERT_TRUE(store_prefs((*library->store().lock())->conn(), "local", prefs));
  desktop::StateRegistry states;
  states.manage(states::kTray, tray_);
  states.manage(states::kLibrary, library);
  context_.states = &states;
  // Replaces the fixture's fake with the real reader, whose first answer below is what the second
  // one must fall back on.
  context_.load_keep_in_tray = keep_in_tray_without_waiting();
  // Read while the store is free: keepInTray is off, so closing quits.
  EXPECT_FALSE(on_main_window_event(context_, "main", MainWindowEvent::kCloseRequested));

  // A long library task holds the store: the request is answered at once, from what was read.
  std::promise<void> release;
  // Set by the task once it owns the store, so the close request cannot slip in ahead of the lock.
  std::promise<void> held;
  std::thread task([&] {
    auto store = library->store().lock();
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  // Run on another thread so that a handler that blocks shows up as a timeout instead of hanging
  // the test.
  auto answer = std::async(std::launch::async, [&] {
    return on_main_window_event(context_, "main", MainWindowEvent::kCloseRequested);
  });
  const bool answered = answer.wait_for(10s) == std::future_status::ready;
  // The task is released and joined before the assertion: an early return with a joinable thread
  // would terminate the process, and the future's destructor would wait for a handler still
  // blocked on the store.
  release.set_value();
  task.join();
  ASSERT_TRUE(answered) << "the close request waited for the library";
  EXPECT_FALSE(answer.get());
  EXPECT_TRUE(windows_.hidden.empty());
  context_.states = &states_;
}

TEST_F(RunEventsTest, FocusRefreshesAStaleReadyAccount) {
  // Moves the clock well past its start so that now - 30s is still a time after it.
  clock_.advance(1h);
  const auto now = clock_.boottime();
  using enum account::AccountPhase;
  struct Row {
    const char* name;
    std::optional<account::AccountPhase> phase;
    std::optional<std::chrono::nanoseconds> last_check;
    int refreshes;
  };
  // The limit is inclusive: a check exactly 30 s old is refreshed, one 29 s old is not. Phases
  // other than ready are left alone even when no check was ever made.
  const Row rows[] = {
      {"ready, never checked", kReady, std::nullopt, 1}, {"ready, checked 30 s ago", kReady, now - 30s, 1},
      {"ready, checked 29 s ago", kReady, now - 29s, 0}, {"signed out", kSignedOut, std::nullopt, 0},
      {"undecided", std::nullopt, std::nullopt, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    set_account(row.phase, row.last_check);
    refreshes_ = 0;
    on_main_window_event(context_, "main", MainWindowEvent::kFocused);
    EXPECT_EQ(refreshes_, row.refreshes);
  }
}

TEST_F(RunEventsTest, ReaderDestroyedAppliesADeferredPhaseOnlyWhenReady) {
  using enum account::AccountPhase;
  set_account(kReady, std::nullopt, kNeedsTerms);
  on_run_event(context_, RunEvent::kWindowDestroyed, "reader");
  EXPECT_EQ(phase(), kNeedsTerms);
  EXPECT_EQ(deferred_changes_, 1);

  // While signed out the deferred phase is dropped, not applied: the phase stays, the field is
  // cleared and the counter remains at 1.
  set_account(kSignedOut, std::nullopt, kReady);
  on_run_event(context_, RunEvent::kWindowDestroyed, "reader");
  EXPECT_EQ(phase(), kSignedOut);
  EXPECT_EQ(account_->lock()->deferred_phase, std::nullopt);
  EXPECT_EQ(deferred_changes_, 1);

  // Destroying another window does not end the program; destroying the main one requests exit with
  // code 0.
  on_run_event(context_, RunEvent::kWindowDestroyed, "about");
  EXPECT_TRUE(windows_.exit_codes.empty());
  on_run_event(context_, RunEvent::kWindowDestroyed, "main");
  EXPECT_EQ(windows_.exit_codes, std::vector<int>{0});
}

// The exit's first step cancels the long work and installs nothing: the update waits until the
// user's data is safe, for install_waiting_update.
TEST_F(RunEventsTest, ExitCancelsLongWorkAndLeavesTheUpdateForLater) {
  auto models = std::make_shared<ModelsState>(ModelsConfig{}, nullptr);
  states_.manage(states::kModels, models);
  const CancelFlag running = models->begin_download("running").value();
  fill_slot();
  update::put_pending_update(*update_, update::PendingUpdate{{"0.2.0", {}, "https://h/i", ""}, {1, 2, 3}});
  on_run_event(context_, RunEvent::kExit);
  EXPECT_TRUE(running->load());
  // A download begun after the exit gets a flag that is already raised, so it cannot outlive the
  // cancellation.
  EXPECT_TRUE(models->begin_download("later").value()->load());
  EXPECT_TRUE(assistant_->cancel.load());
  EXPECT_TRUE(assistant_->ending.load());
  EXPECT_TRUE(update_->ending.load());
  EXPECT_EQ(server_stops_, 1);
  // The slot must be emptied as well as the server stopped, or a later pass would stop the same
  // server twice.
  EXPECT_FALSE(assistant_->server.lock().value()->server.has_value());
  EXPECT_TRUE(installed_.empty());
  // Installing takes the update out of the state, which is why nothing is left to take afterwards.
  install_waiting_update(context_);
  EXPECT_EQ(installed_, std::vector<std::string>{"0.2.0"});
  EXPECT_FALSE(update::take_pending_update(*update_).has_value());

  // A slot held by a job is skipped rather than waited for; once the job lets go it is stopped.
  fill_slot();
  {
    // The lock is held by this same thread, so an exit path that waited for the slot without a
    // limit would never return.
    auto held = assistant_->server.lock();
    on_run_event(context_, RunEvent::kExit);
    EXPECT_EQ(server_stops_, 1);
    EXPECT_FALSE(stop_assistant_server(context_, 0ms));
  }
  EXPECT_TRUE(stop_assistant_server(context_, 1s));
  EXPECT_EQ(server_stops_, 2);

  // A job that threw inside the slot left its lock poisoned: skipped at once, not waited for.
  fill_slot();
  assistant_->server.poison_for_testing();
  // The limit of one hour is far above the 30 s wait below, so an answer in time shows that the
  // poisoned slot was not waited for.
  auto stopped = std::async(std::launch::async, [this] { return stop_assistant_server(context_, 1h); });
  ASSERT_EQ(stopped.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(stopped.get());
  EXPECT_EQ(server_stops_, 2);
}

}  // namespace
}  // namespace vq::app
