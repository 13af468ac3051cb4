/*
 * Runs the program's set-up against a temporary home folder and checks what it leaves on disk, in
 * the state registry and on stderr. Most steps are the real ones; the fixture replaces the
 * credential store, migration, crash log, window hiding, events, clock and workers. Tests call
 * start() one or more times on the same folder, each with a new registry, so a second call stands
 * for the next launch. The waiting tests use start_setup instead, where the opening runs on
 * another thread and the remaining steps are posted to a loop that the test turns by hand. The
 * last tests cover how deep links are read from start arguments and from payloads.
 */
#include "vq/app_shell/setup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>

#include "vq/app_core/library_startup.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/setup_gate.h"
#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/core/model_catalog.h"
#include "vq/desktop/account/account_state.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/init.h"
#include "vq/desktop/privacy/privacy_state.h"
#include "vq/desktop/startup_status.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/scoped_environment.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {
namespace {
namespace fs = std::filesystem;

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Initialisation is done once for the process, while this runs before each test.
    if (!velmora_desktop::initialized())
      velmora_desktop::init(velmora_desktop::product_config(nullptr, nullptr));
    ASSERT_FALSE(home_.empty());
    // Must come before any start, because the set-up derives its folders from the home directory.
    environment_.set_home(home_);
  }

  // One start with the real steps but the given credential store; no crash hooks in tests.
  Result<void> start(std::shared_ptr<platform::CredentialStore> store, std::vector<std::string> args = {}) {
    // A new registry for each call keeps states of the previous start from being taken for those
    // of this one; the files under home_ stay.
    states_ = std::make_shared<desktop::StateRegistry>();
    trace_.clear();
    return setup_app(*states_, services(std::move(store), std::move(args)), &trace_);
  }

  SetupServices services(std::shared_ptr<platform::CredentialStore> store,
                         std::vector<std::string> args = {}) {
    // Begins with the real services and overrides only what would touch the user's session or
    // needs to be observed.
    SetupServices services = default_setup_services(std::move(args));
    services.install_crash_log = [this](const fs::path& dir) { crash_dir_ = dir; };
    services.make_credential_store = [store] { return store; };
    // A small migration that can run again on a database it has already migrated, as a second
    // start does.
    services.migrate_database = [](sqlite3* db) -> Result<void> {
      if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(x);", nullptr, nullptr, nullptr) != SQLITE_OK)
        return Error("migration failed");
      return ok();
    };
    services.hide_main_window = [this] { ++hides_; };
    services.events = &events_;
    services.clock = &clock_;
    services.workers = &workers_;
    return services;
  }

  // Empty when the local data was opened, otherwise the code that the page receives.
  std::optional<std::string> problem() { return states_->get(states::kStartup)->problem; }

  static std::string head(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // Starts at 16 bytes and shrinks to what was really read, so a missing or shorter file shows
    // up in the size.
    std::string h(16, '\0');
    in.read(h.data(), 16);
    h.resize(static_cast<size_t>(in.gcount()));
    return h;
  }

  // A database encrypted with `key_store`'s key at `path`, holding one table.
  static void make_database(const fs::path& path, platform::CredentialStore& key_store,
                            int user_version = 5) {
    // An ASSERT in this helper leaves only the helper; the calling test goes on, with the failure
    // recorded.
    fs::create_directories(path.parent_path());
    auto opened = open_library_for_startup(path, key_store);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->problem, std::nullopt);
    // The table named kept lets a later start prove that it opened this very file. Version 5 is
    // accepted by the set-up, while 6 counts as newer than the program knows.
    const std::string sql =
        "CREATE TABLE kept(x); PRAGMA user_version = " + std::to_string(user_version) + ";";
    ASSERT_EQ(sqlite3_exec(opened->db.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }

  // Must stay first: the paths below are built from it in declaration order, and it is destroyed
  // last, after the workers have gone.
  testing::TempFolder home_folder_{"vq-setup"};
  const fs::path home_ = home_folder_.path();
  const fs::path data_ = home_ / ".local/share/Velmora/Quilex";
  // The older place for the data; the set-up moves what it finds here into data_.
  const fs::path legacy_ = home_ / ".config/app.velmora.quilex";
  testing::ScopedEnvironment environment_;
  fs::path crash_dir_;
  testing::RecordingEventSink events_;
  ManualClock clock_;
  TaskPool workers_{"setup-test", 1};
  std::shared_ptr<desktop::StateRegistry> states_;
  std::vector<std::string> trace_;
  int hides_ = 0;
};

TEST_F(SetupTest, FirstStartCreatesTheEncryptedStore) {
  auto store = std::make_shared<platform::FakeCredentialStore>();
  ASSERT_TRUE(start(store));
  EXPECT_EQ(problem(), std::nullopt);
  EXPECT_EQ(crash_dir_, data_);
  struct stat st {};
  ASSERT_EQ(stat(data_.c_str(), &st), 0);
  // The mask leaves the permission bits alone: the folder must be open to its owner and to nobody
  // else.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(fs::exists(data_ / "velmora.sqlite"));
  const std::string first = head(data_ / "velmora.sqlite");
  EXPECT_EQ(first.size(), 16u);
  // A plain SQLite file begins with these 16 bytes. The length is given because the text ends in a
  // zero byte that a constructor taking only the literal would drop.
  EXPECT_NE(first, std::string("SQLite format 3\0", 16));
  // kNever reads the key without asking the user to unlock anything.
  auto key = store->get("database-key", platform::UnlockPrompt::kNever).value();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 64u);
  EXPECT_TRUE(fs::is_directory(home_ / "Velmora" / "Quilex"));

  // The whole list is compared, so a step that is added, dropped or moved fails the test. The
  // order carries dependencies: older data moves before the data folder is created, the crash log
  // needs that folder, and the library is registered before the account.
  const std::vector<std::string> order = {"folders",
                                          "move legacy data",
                                          "create data folder",
                                          "crash log",
                                          "credential store",
                                          "open database",
                                          "StartupState",
                                          "documents",
                                          "DocumentsState and Library",
                                          "PrivacyState",
                                          "AccountState",
                                          "ModelsState",
                                          "deep links",
                                          "tray",
                                          "autostart",
                                          "background"};
  EXPECT_EQ(trace_, order);
  for (auto name :
       {"StartupState", "DocumentsState", "Library", "PrivacyState", "AccountState", "ModelsState"}) {
    EXPECT_TRUE(states_->has(name)) << name;
  }
  EXPECT_TRUE(states_->get(states::kAccount));
  EXPECT_TRUE(states_->get(states::kPrivacy));
  auto documents = states_->get(states::kDocuments);
  EXPECT_EQ(documents->settings_path(), data_ / "documents.json");
  // An ASSERT, because the lines below index the first three entries.
  ASSERT_GE(documents->not_allowed_roots().size(), 3u);
  EXPECT_EQ(documents->not_allowed_roots()[0], home_ / ".local/share/Velmora");
  EXPECT_EQ(documents->not_allowed_roots()[1], legacy_);
  EXPECT_EQ(documents->not_allowed_roots()[2], home_ / ".local/share/app.velmora.quilex");
  EXPECT_EQ(hides_, 0);

  // The second start opens the same file with the stored key.
  ASSERT_TRUE(start(store));
  EXPECT_EQ(problem(), std::nullopt);
}

// The account may report its signed-in user as soon as its background work starts, before the
// set-up has returned: by then whoever switches the library's user must already hold the library.
TEST_F(SetupTest, TheLibraryIsHandedOverBeforeTheAccountStarts) {
  auto store = std::make_shared<platform::FakeCredentialStore>();
  SetupServices s = services(store);
  Library* registered = nullptr;
  // Filled in at the moment the account's session is started; looking after setup_app returns
  // could not tell which came first.
  bool known_at_account_start = false;
  s.library_registered = [&](Library& library) { registered = &library; };
  s.spawn_startup_session = [&](account::AccountState&) { known_at_account_start = registered != nullptr; };
  // start() builds its own services, so a test with changed ones calls setup_app itself.
  states_ = std::make_shared<desktop::StateRegistry>();
  ASSERT_TRUE(setup_app(*states_, s));
  EXPECT_TRUE(known_at_account_start);
  EXPECT_EQ(registered, states_->get(states::kLibrary).get());
}

TEST_F(SetupTest, StartupProblemsFallBackToMemory) {
  struct Row {
    const char* name;
    int user_version;
    bool other_key;
    const char* code;
  };
  // Each row has one cause. The first uses version 1, which is not too new, with another key; the
  // second uses version 6 with the right key.
  const Row rows[] = {{"wrong key", 1, true, "data_locked"}, {"newer schema", 6, false, "newer_data"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Removes the database of the previous row, which was encrypted with another key.
    fs::remove_all(data_);
    auto writer = std::make_shared<platform::FakeCredentialStore>();
    make_database(data_ / "velmora.sqlite", *writer, row.user_version);
    auto reader = row.other_key ? std::make_shared<platform::FakeCredentialStore>() : writer;
    if (row.other_key) {
      // The false key has the same length as a generated one, 64 characters, so it differs in
      // value and not in size.
      ASSERT_TRUE(reader->set("database-key", std::string(64, 'a'), platform::UnlockPrompt::kNever));
    }
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(start(reader));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(problem(), std::optional<std::string>(row.code));
    // Written once, by the opening that chose the code.
    const std::string line = std::string("[startup] local data not opened: ") + row.code + "\n";
    // The second search begins one character after the first match, so it finds the line only if
    // it was written twice.
    const size_t first = err.find(line);
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(err.find(line, first + 1), std::string::npos) << err;
    // The session runs on a migrated in-memory store.
    auto library = states_->get(states::kLibrary);
    auto store = library->store().lock().value();
    // SQLite gives an empty file name for a database held in memory, which shows that the session
    // is not using the file on disk.
    EXPECT_STREQ(sqlite3_db_filename(store->conn(), "main"), "");
    EXPECT_EQ(sqlite3_exec(store->conn(), "SELECT * FROM scripts", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

TEST_F(SetupTest, LockedDataIsReportedAndSetAside) {
  auto writer = std::make_shared<platform::FakeCredentialStore>();
  make_database(data_ / "velmora.sqlite", *writer);
  auto reader = std::make_shared<platform::FakeCredentialStore>();  // no key: the file cannot be read
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(start(reader));
  ::testing::internal::GetCapturedStderr();

  int restarts = 0;
  desktop::DesktopHooks hooks;
  // Counts the request instead of restarting; the test plays the restart itself with another
  // start().
  hooks.request_restart = [&]() -> Result<void> {
    ++restarts;
    return ok();
  };
  // The runner calls each job on the spot, so a reply arrives before handle() returns and call()
  // can read its answer straight away.
  auto table = desktop::make_desktop_commands([](auto f) { f(); }, hooks);
  auto call = [&](std::string name) {
    std::optional<CommandResult> answer;
    desktop::Invoke invoke;
    invoke.command = std::move(name);
    invoke.states = states_;
    invoke.reply = [&](const CommandResult& r) { answer = r; };
    EXPECT_TRUE(table.handle(std::move(invoke)));
    return *answer;
  };
  EXPECT_EQ(call("startup_status").value(), "data_locked");
  // Starting over renames the unreadable file instead of deleting it, then asks for one restart.
  ASSERT_TRUE(call("startup_start_over"));
  EXPECT_EQ(restarts, 1);
  EXPECT_FALSE(fs::exists(data_ / "velmora.sqlite"));
  size_t set_aside = 0;
  for (const auto& entry : fs::directory_iterator(data_)) {
    // Only the prefix is compared, since the rest of the name differs from run to run.
    set_aside += entry.path().filename().string().starts_with("velmora.sqlite.unreadable-") ? 1 : 0;
  }
  EXPECT_EQ(set_aside, 1u);
  // The next start creates a fresh store.
  ASSERT_TRUE(start(reader));
  EXPECT_EQ(problem(), std::nullopt);
}

// The window loop as the set-up sees it: tasks posted from any thread, run by the test's thread.
class LoopForTesting {
 public:
  // Accepts every task; the true result tells the poster that the loop is still running.
  bool post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
    return true;
  }
  // Runs posted tasks until `done` holds. The bound only keeps a broken set-up from hanging the
  // suite; nothing is asserted about the time taken.
  bool turn_until(const std::function<bool()>& done) {
    // Set once, so the 30 seconds cover the whole call and not each wait.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wake-ups. A false result means that the time ran
        // out with no task queued.
        if (!changed_.wait_until(lock, give_up, [&] { return !tasks_.empty(); })) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Run after the lock is released, so a task may post further tasks without deadlocking.
      task();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
};

TEST_F(SetupTest, AStoreWaitingOnTheUserKeepsTheLoopTurningAndThePageWaiting) {
  struct Row {
    const char* name;
    bool store_fails;  // the prompt was dismissed
    // What the startup_status command must answer: JSON null when the data was opened, otherwise
    // the problem's code.
    nlohmann::ordered_json status;
  };
  const Row rows[] = {{"unlocked", false, nullptr}, {"prompt dismissed", true, "data_unavailable"}};
  auto table = desktop::make_desktop_commands([](auto f) { f(); }, {});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(data_);
    auto store = std::make_shared<platform::FakeCredentialStore>();
    make_database(data_ / "velmora.sqlite", *store);
    // Making the database has already written a key to the store, so only the calls after this
    // point belong to the set-up.
    const size_t calls_before = store->calls().size();
    std::promise<void> asked;
    std::promise<void> answered;
    std::shared_future<void> answer = answered.get_future().share();
    // Plays an unlock prompt: the thread that reads the key reports that it has asked, then blocks
    // until the test answers.
    store->on_next_get([&asked, answer](std::string_view) {
      asked.set_value();
      answer.wait();
    });
    // Shared, because the posting function handed to the set-up keeps its own reference.
    auto loop = std::make_shared<LoopForTesting>();
    states_ = std::make_shared<desktop::StateRegistry>();
    SetupGate gate;
    std::optional<Result<void>> finished;
    ::testing::internal::CaptureStderr();
    start_setup(
        states_, services(store), [loop](std::function<void()> task) { return loop->post(std::move(task)); },
        [&](Result<void> done) {
          finished = std::move(done);
          // Opened only when the set-up reports its end, in the same loop task, which then lets
          // the held call run.
          gate.open();
        });
    // From here on the opening is known to be blocked inside the store, so the checks below cannot
    // pass merely because it had not begun.
    asked.get_future().wait();

    // The page's first call waits at the gate: the page stays on its loading screen.
    std::optional<CommandResult> status;
    gate.run_or_hold([&] {
      desktop::Invoke invoke;
      invoke.command = "startup_status";
      invoke.states = states_;
      invoke.reply = [&](const CommandResult& r) { status = r; };
      EXPECT_TRUE(table.handle(std::move(invoke)));
    });
    bool ticked = false;
    // An unrelated task that gets its turn proves that the waiting store does not block the loop.
    loop->post([&] { ticked = true; });
    ASSERT_TRUE(loop->turn_until([&] { return ticked; }));
    EXPECT_FALSE(status.has_value());
    // No startup state is registered yet, so a call that got past the gate now would find nothing
    // to answer from.
    EXPECT_FALSE(states_->has("StartupState"));
    EXPECT_EQ(gate.n_held(), 1u);

    // The user answers the prompt; the rest of the set-up runs on the loop, then the call.
    if (row.store_fails) store->fail_always();
    answered.set_value();
    ASSERT_TRUE(loop->turn_until([&] { return finished.has_value(); }));
    ::testing::internal::GetCapturedStderr();
    // A dismissed prompt is not an error of the set-up: it finishes normally and the problem
    // reaches the page through the status.
    ASSERT_TRUE(*finished) << finished->error().message;
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(*status) << status->error().message;
    EXPECT_EQ(status->value(), row.status);
    EXPECT_TRUE(states_->has("AccountState"));
    // Only reads: nothing stored is replaced or removed because the store could not be read.
    const auto calls = store->calls();
    // A set or remove here could replace the key and make the existing database unreadable for
    // good.
    for (size_t i = calls_before; i < calls.size(); ++i) EXPECT_EQ(calls[i].op, "get") << calls[i].name;
    EXPECT_TRUE(fs::exists(data_ / "velmora.sqlite"));
    // Once the store can be read again, the next start opens the same data.
    store->heal();
    ASSERT_TRUE(start(store));
    EXPECT_EQ(problem(), std::nullopt);
    auto library = states_->get(states::kLibrary);
    auto opened = library->store().lock().value();
    // Succeeds only on the database made at the top of the loop; a fresh one has no such table.
    EXPECT_EQ(sqlite3_exec(opened->conn(), "SELECT * FROM kept", nullptr, nullptr, nullptr), SQLITE_OK);
  }
}

// Of its own the set-up writes only its three kinds of line, also when the window loop ended
// before the local data was opened.
TEST_F(SetupTest, ALoopThatEndedBeforeTheOpeningAddsNoLineOfItsOwn) {
  // Freed with the opening thread, once it has done all it will do.
  struct ThreadEnd {
    explicit ThreadEnd(std::promise<void>* ended) : ended_(ended) {}
    ThreadEnd(const ThreadEnd&) = delete;
    ThreadEnd& operator=(const ThreadEnd&) = delete;
    // Runs when the last reference goes, which makes the end of the opening thread visible to the
    // test.
    ~ThreadEnd() { ended_->set_value(); }
    std::promise<void>* ended_;
  };
  std::promise<void> ended;
  auto thread_end = std::make_shared<ThreadEnd>(&ended);
  states_ = std::make_shared<desktop::StateRegistry>();
  ::testing::internal::CaptureStderr();
  start_setup(
      states_, services(std::make_shared<platform::FakeCredentialStore>()),
      [thread_end](std::function<void()>) { return false; }, [](Result<void>) {});
  // Gives up the test's own reference, so that those held by the set-up alone decide when the
  // promise is set.
  thread_end.reset();
  // Only after this may stderr be read, as the thread could still write to it before.
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::istringstream lines(::testing::internal::GetCapturedStderr());
  for (std::string line; std::getline(lines, line);) {
    // Lines from other sources are ignored; the rule covers those with the set-up's own prefix.
    if (!line.starts_with("[startup]")) continue;
    EXPECT_TRUE(line == "[startup] local data not encrypted yet" ||
                line.starts_with("[startup] local data not opened: "))
        << line;
  }
}

TEST_F(SetupTest, OlderRoamingDataMovesWithItsDatabaseSet) {
  auto store = std::make_shared<platform::FakeCredentialStore>();
  make_database(legacy_ / "velmora.sqlite", *store);
  // An empty write-ahead log holds no changes, so the database still opens. It is here to show
  // that the companion file moves along with its database.
  std::ofstream(legacy_ / "velmora.sqlite-wal") << "";
  std::ofstream(legacy_ / "account-cache.json") << "{}";
  ASSERT_TRUE(start(store));
  EXPECT_EQ(problem(), std::nullopt);
  EXPECT_TRUE(fs::exists(data_ / "velmora.sqlite"));
  EXPECT_TRUE(fs::exists(data_ / "velmora.sqlite-wal"));
  EXPECT_TRUE(fs::exists(data_ / "account-cache.json"));
  // The old folder must go as well once everything in it has been moved.
  EXPECT_FALSE(fs::exists(legacy_));
  auto library = states_->get(states::kLibrary);
  auto opened = library->store().lock().value();
  // Reading the table proves that the moved file was opened with its old key, not replaced by a
  // new one.
  EXPECT_EQ(sqlite3_exec(opened->conn(), "SELECT * FROM kept", nullptr, nullptr, nullptr), SQLITE_OK);
}

TEST_F(SetupTest, OlderModelsMoveIntoTheCatalogueFolders) {
  // Any catalogue entry would do; the first avoids tying the test to a model's name.
  const CatalogModel& model = builtin_model_catalog().front();
  fs::create_directories(legacy_ / "models" / model.id);
  std::ofstream(legacy_ / "models" / model.id / "tokens.txt") << "t";
  ASSERT_TRUE(start(std::make_shared<platform::FakeCredentialStore>()));
  // The old folder is named by the model's id alone; model_dir gives the new place under the
  // shared models folder.
  const fs::path moved = model_dir(home_ / ".local/share/Velmora/Common/models", model) / "tokens.txt";
  EXPECT_TRUE(fs::exists(moved)) << moved;
  // Nothing is left behind: neither the old "models" folder nor the old data folder.
  EXPECT_FALSE(fs::exists(legacy_));
}

TEST_F(SetupTest, AutostartHidesTheMainWindowOnlyForTheExactArgument) {
  auto store = std::make_shared<platform::FakeCredentialStore>();
  // The argument is compared whole and with its case: a capital letter or an added value leaves
  // the window visible.
  for (auto [arg, hides] : {std::pair{"--Autostart", 0}, {"--autostart=1", 0}, {"--autostart", 1}}) {
    hides_ = 0;
    ASSERT_TRUE(start(store, {"velmora-quilex", arg}));
    EXPECT_EQ(hides_, hides) << arg;
  }
}

// The program's start arguments go through the one reading in platform/deep_links.
TEST_F(SetupTest, StartArgumentsGiveTheDeepLinkAsWritten) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::string> links;
  };
  // The scheme matches in either case and the link is passed on unchanged. A bare scheme gives no
  // link, and two links in one start give none rather than the first.
  const Row rows[] = {
      {{"vq", "velmora-quilex://auth/callback?code=1"}, {"velmora-quilex://auth/callback?code=1"}},
      {{"vq", "VELMORA-QUILEX://auth/callback?state=x"}, {"VELMORA-QUILEX://auth/callback?state=x"}},
      {{"vq", "velmora-quilex:"}, {}},
      {{"vq", "velmora-quilex://a", "velmora-quilex://b"}, {}},
      {{"vq", "https://example.com/"}, {}},
      {{"vq", "--autostart"}, {}},
      {{"vq"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    // Only the service is asked here; no set-up is run, so nothing is written to the home folder.
    SetupServices services = default_setup_services(row.args);
    ASSERT_TRUE(services.current_deep_links);
    auto links = services.current_deep_links();
    ASSERT_TRUE(links);
    EXPECT_EQ(*links, row.links);
  }
}

TEST(DeepLinkPayloadTest, OnlyArraysOfUrls) {
  struct Row {
    const char* payload;
    // No value means that the payload was refused, which differs from an accepted array with
    // nothing in it.
    std::optional<std::vector<std::string>> urls;
  };
  // Unlike start arguments, these links come out normalised: the scheme is lowercased, the default
  // port 443 is dropped, /./a/../b becomes /b and a space becomes %20. One bad entry refuses the
  // whole list, even after a good one, and so does text following the array.
  const Row rows[] = {
      {R"(["velmora-quilex://auth/callback?code=1"])",
       std::vector<std::string>{"velmora-quilex://auth/callback?code=1"}},
      {R"( ["VELMORA-QUILEX://x", "https://a.example/"] )",
       std::vector<std::string>{"velmora-quilex://x", "https://a.example/"}},
      {R"([])", std::vector<std::string>{}},
      {R"(["velmora-quilex://x", 5])", std::nullopt},
      {R"(["not a url"])", std::nullopt},
      // Each one as the URL Standard serialises it; one that is not a URL ignores the payload.
      {R"(["velmora-quilex://auth/callback?code=a b#x y", "HTTPS://A.Example:443/./a/../b?c d"])",
       std::vector<std::string>{"velmora-quilex://auth/callback?code=a%20b#x%20y",
                                "https://a.example/b?c%20d"}},
      {R"(["mailto:ana@example.test", "velmora-quilex:/p/./q/"])",
       std::vector<std::string>{"mailto:ana@example.test", "velmora-quilex:/p/q/"}},
      {R"(["velmora-quilex://x", "https://[::1"])", std::nullopt},
      {R"(["velmora-quilex://x", "http://999.1.1.1/"])", std::nullopt},
      {R"(["velmora-quilex://:80/"])", std::nullopt},
      {R"(["https://exa mple.test/"])", std::nullopt},
      {R"("velmora-quilex://x")", std::nullopt},
      {R"(["velmora-quilex://x"] x)", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    EXPECT_EQ(parse_deep_link_payload(row.payload), row.urls);
  }
}

}  // namespace
}  // namespace vq::app
