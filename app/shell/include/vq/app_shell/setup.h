#pragma once
// The set-up sequence: runs once on the main thread when the window loop is ready and the main
// window exists. It moves older data, creates the data folder, installs the crash log, opens the
// encrypted store (or an in-memory one, recording the start-up problem), reads the documents
// settings, creates and registers the long-lived states of the store, privacy, account and models
// areas, takes in deep links, creates the tray, hides the main window for a launch at login and
// starts the background activities, in that order. It returns success or the one error that
// stops the program ("Failed to setup app: {}").
//
// Every call into another area or into the window shell goes through SetupServices, so each
// step can be replaced (by the real owner at integration, by fakes in tests).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/library.h"
#include "vq/app_core/sqlite.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/data_folder.h"
#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/core/http_client.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/account/account_state.h"
#include "vq/desktop/command_frame.h"
#include "vq/platform/credential_store.h"
#include "vq/platform/trash.h"

namespace vq::app {

enum class OpeningKind { kEncrypted, kFailed };

struct StoreOpening {
  OpeningKind kind = OpeningKind::kFailed;
  SqlitePtr connection;
  std::string failure;  // for kFailed
  // kFailed from an opening that already chose its problem code and fallback store: both are
  // used as they are.
  std::optional<std::string> problem;
};

struct SetupServices {
  // System folders: roaming data (XDG config), local data (XDG data), the user's home.
  std::function<Result<std::filesystem::path>()> roaming_dir;
  std::function<Result<std::filesystem::path>()> local_dir;
  std::function<Result<std::filesystem::path>()> profile_dir;
  std::function<std::optional<std::filesystem::path>()> executable_path;
  // The catalogue's model folders, for the move of older models.
  std::function<std::vector<ModelFolder>()> model_folders;
  std::function<void(const std::filesystem::path& data_dir)> install_crash_log;
  std::function<std::shared_ptr<platform::CredentialStore>()> make_credential_store;
  std::function<StoreOpening(const std::filesystem::path&, platform::CredentialStore&)> open_library_database;
  std::function<Result<void>(sqlite3*)> migrate_database;
  // Where deleted scripts go; must outlive the program's states.
  platform::Trash* trash = nullptr;
  // Deep links: register the listener of "deep-link://new-url" (its payload text is handed to the
  // given callback), read the start-up URLs, and hand one URL to the sign-in area.
  std::function<void(std::function<void(std::string_view payload)>)> listen_deep_links;
  std::function<Result<std::vector<std::string>>()> current_deep_links;
  std::function<void(const std::string& url)> handle_deep_link;
  std::function<Result<void>()> create_tray;
  std::function<void()> hide_main_window;
  // The account's background work, started last; both receive the state the set-up created.
  std::function<void(account::AccountState&)> spawn_startup_session;
  std::function<void(account::AccountState&)> spawn_account_watch_thread;
  // What the account and privacy states are built with. All must outlive the states.
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
  TaskPool* workers = nullptr;
  // The consents file's writers' sequence, where the synchronisation queues behind privacy_save;
  // without it the workers run the synchronisation.
  TaskPool* consents = nullptr;
  std::function<std::unique_ptr<HttpClient>()> make_account_http_client;
  std::function<void(const std::optional<std::string>& user)> account_user_changed;
  // Told of the library as soon as it is registered, before the account state exists: the account's
  // first report of a signed-in user must find it, or that user's data is never switched to.
  std::function<void(Library&)> library_registered;
  std::function<bool()> reading_active;
  std::function<void()> spawn_update_checker;
  std::vector<std::string> args;  // the process arguments
};

// The services with this build's real steps where they exist and stand-ins where their owner is
// not built yet; the window, tray and deep-link hooks are left empty (no-ops) for the caller.
SetupServices default_setup_services(std::vector<std::string> args);

// Runs the sequence. `trace`, when given, receives the name of each step as it starts.
Result<void> setup_app(desktop::StateRegistry& states, const SetupServices& services,
                       std::vector<std::string>* trace = nullptr);

// Carries a task onto the window loop; false once the loop has ended (the task is then dropped).
using LoopPost = std::function<bool(std::function<void()>)>;

// The opening's thread as the exit sees it: a quit asks it to stop (the move of database-held
// scripts into files ends between files) and waits a bounded time for it to end. Any thread.
class SetupThread {
 public:
  void stop();
  const std::atomic<bool>* stopping() const { return &stopping_; }
  // False when the thread still runs after `bound`.
  bool wait_ended(std::chrono::milliseconds bound);
  void ended();

 private:
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;  // guarded by mutex_
};

// The same sequence without holding the window loop while the credential store answers (a locked
// store waits on the user's unlock prompt for as long as it takes) or scripts held in the database
// move into files. Called on the main thread: the steps before the database opening run at once;
// the opening and the documents step run on a thread of its own; the rest runs on the loop through
// `post`, which then calls `done` there with the outcome. A failure of the first steps calls `done`
// at once. When the loop has ended first, or the thread was stopped, nothing more runs.
std::shared_ptr<SetupThread> start_setup(std::shared_ptr<desktop::StateRegistry> states,
                                         SetupServices services, LoopPost post,
                                         std::function<void(Result<void>)> done);

// Whether a deep-link payload is one JSON array of URL strings; returns them, or none.
std::optional<std::vector<std::string>> parse_deep_link_payload(std::string_view payload);

}  // namespace vq::app
