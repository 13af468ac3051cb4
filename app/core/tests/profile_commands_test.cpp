/*
 * Drives the profile and preference commands as a page would, with JSON arguments in and a JSON
 * answer or failure text out. A small library holds the current user and the database behind
 * separate locks and hands them to the commands as callbacks. Most checks are lists of steps run
 * in order against one library, so ids and rows made by a step are there for the next. Changes of
 * user go through on_account_user_changed, which also moves data gathered while signed out. The
 * preference commands additionally share a record of which user each window last read, and that
 * decides whether a write is accepted.
 */
#include "vq/app_core/profile_commands.h"

#include <gtest/gtest.h>

#include "vq/app_core/profile_schema_for_testing.h"
#include "vq/core/guarded.h"

namespace vq::app {
namespace {

using Command = std::function<CommandResult(const LibraryAccess&, const CommandArgs&)>;

// The two locks of the library over a real in-memory database.
class LibraryForTesting {
 public:
  // The callbacks hold a pointer to this object, so the library must outlive the access it
  // returns. Each callback takes its own lock for the length of one call.
  LibraryAccess access() {
    LibraryAccess a;
    // The user is copied out and the lock released before the caller looks at it. A lock that
    // cannot be taken reads as signed out.
    a.current_user = [this] {
      auto locked = user_.lock();
      return locked ? **locked : std::optional<std::string>();
    };
    // There are two levels of failure. The outer one means the lock could not be taken and the
    // step never ran; otherwise the step's own result, good or bad, is passed on unchanged. The
    // step runs with the store locked.
    a.with_connection = [this](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
      auto r = store_.with([&](SqlitePtr& db) { return step(db.get()); });
      if (!r) return std::move(r).error();
      return std::move(r).value();
    };
    // Passes on the answer of replace_user, made under the user lock. A lock that cannot be taken
    // counts as false.
    a.set_user = [this](const std::optional<std::string>& reported) {
      return user_.with([&](std::optional<std::string>& u) { return replace_user(u, reported); })
          .value_or(false);
    };
    return a;
  }
  // The preference commands as the main window (or `window`) calls them.
  Command prefs_get(std::string window = "main") {
    // The full qualification is needed because the member of the same name hides the free
    // function. The window name is captured by value, so the command stays usable after this call
    // returns.
    return [this, window](const LibraryAccess& a, const CommandArgs& args) {
      return vq::app::prefs_get(a, readers_, window, args);
    };
  }
  Command prefs_set(std::string window = "main") {
    return [this, window](const LibraryAccess& a, const CommandArgs& args) {
      // Shares readers_ with prefs_get. Without that, no write could be matched with an earlier
      // read by the same window.
      return vq::app::prefs_set(a, readers_, window, args);
    };
  }
  // Goes around the store lock, which lets a test prepare or inspect rows between commands.
  sqlite3* db() { return db_; }
  void poison_store() { store_.poison_for_testing(); }

 private:
  // Starts empty, so a new library is signed out.
  Guarded<std::optional<std::string>> user_;
  PrefsReaders readers_;
  Guarded<SqlitePtr> store_{open_profile_database_for_testing()};
  // Must stay below store_: members are initialised in the order of declaration, and this one
  // reads the other. The lock taken here is released at the end of the initialiser.
  sqlite3* db_ = store_.lock().value()->get();
};

// The command name is given beside the function because it goes into CommandArgs and comes back in
// the texts of argument failures.
struct Step {
  const char* command;
  Command run;
  std::string args;
  std::string expected;  // the answer's JSON text, or the failure text after "error: "
};

// A command with nothing to report answers JSON null, so success shows up as the text "null".
std::string answer_text(const CommandResult& r) { return r ? r->dump() : "error: " + r.error().message; }

// The steps share the state of one library, so their order matters. A mismatch is recorded and the
// next step still runs, while unreadable argument text ends this function but not the test that
// called it.
void run_steps(const LibraryAccess& library, std::initializer_list<Step> steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args);
    auto payload = json::parse(s.args);
    ASSERT_TRUE(payload);
    EXPECT_EQ(answer_text(s.run(library, CommandArgs(s.command, *payload))), s.expected);
  }
}

// Deliberately not in canonical form: the voice is an array, the start shortcut is in lower case
// with its modifiers swapped, the scroll mode is "voice", and several optional keys are absent.
const std::string kProfile =
    R"({"reader":{"mode":"floating","width":520,"height":320,"fontPx":32,)"
    R"("color":"#f5f5f7","lineWidthPct":100,"highlightLine":true,"scrollMode":"voice",)"
    R"("speedPxS":60,"countdownSecs":3,"pauseOnHover":true,"hideFromCapture":false},)"
    R"("voice":[true,50,400],"shortcuts":{"start":"alt+ctrl+s","pause":"Ctrl+Alt+P",)"
    R"("stop":"Ctrl+Alt+X","faster":"Ctrl+Alt+Up","slower":"Ctrl+Alt+Down",)"
    R"("back":"Ctrl+Alt+Left","forward":"Ctrl+Alt+Right","nextSection":"Ctrl+Alt+PageDown",)"
    R"("previousSection":"Ctrl+Alt+PageUp"},"calibration":{"wpm":150,"noiseDbfs":-42.5}})";
// What kProfile becomes once stored and listed: "voice" turns into "hybrid", "alt+ctrl+s" into
// "Ctrl+Alt+S", and absent keys such as lineStart and deviceId are filled in. It also serves as
// ready row data where a test inserts a profile by SQL.
const std::string kProfileListed =
    R"({"reader":{"mode":"floating","monitor":null,"width":520,"height":320,"fontPx":32,"color":"#f5f5f7",)"
    R"("lineWidthPct":100,"highlightLine":true,"scrollMode":"hybrid","lineStart":"below","speedPxS":60,)"
    R"("countdownSecs":3,"timerMode":"elapsed","timerLimitMin":5,"pauseOnHover":true,"hideFromCapture":false},)"
    R"("voice":{"denoise":true,"sensitivity":50,"silenceMs":400},"shortcuts":{"start":"Ctrl+Alt+S",)"
    R"("pause":"Ctrl+Alt+P","stop":"Ctrl+Alt+X","faster":"Ctrl+Alt+Up","slower":"Ctrl+Alt+Down",)"
    R"("back":"Ctrl+Alt+Left","forward":"Ctrl+Alt+Right","nextSection":"Ctrl+Alt+PageDown",)"
    R"("previousSection":"Ctrl+Alt+PageUp"},"deviceId":null,"calibration":{"wpm":150,"noiseDbfs":-42.5},)"
    R"("recognitionLang":null})";
const std::string kDefaultPrefs =
    R"({"locale":"system","theme":"system","activeProfile":null,"motion":"system","showShield":true,)"
    R"("keepInTray":true,"noticeUpdates":true,"noticeReplies":true,"noticeServer":true,"noticeDownloads":true,)"
    R"("noticeToast":false,"settingsAdvanced":false,"welcomeSeen":0,"tourSeen":false,"setupHidden":false,)"
    R"("setupMic":false,"setupProtection":false,"newsSeen":0})";

// The base text comes last and has a default, so calls can be nested to change several keys. The
// text to replace must occur in it, or replace throws.
std::string prefs_with(const std::string& from, const std::string& to, std::string s = kDefaultPrefs) {
  return s.replace(s.find(from), from.size(), to);
}

// Arguments are checked before the user: profile_create without data reports the missing key,
// although nobody is signed in. The preference commands work without a user and keep their record
// under "local".
TEST(ProfileCommandsTest, SignedOut) {
  LibraryForTesting library;
  auto a = library.access();
  run_steps(
      a, {
             {"profiles_list", profiles_list, "{}", "error: sign_in_required"},
             {"profile_create", profile_create, R"({"name":"A","data":)" + kProfile + "}",
              "error: sign_in_required"},
             {"profile_create", profile_create, R"({"name":"A"})",
              "error: invalid args `data` for command `profile_create`: command profile_create missing "
              "required key data"},
             {"profile_update", profile_update, R"({"id":1,"data":)" + kProfile + "}",
              "error: sign_in_required"},
             {"profile_rename", profile_rename, R"({"id":1,"name":"B"})", "error: sign_in_required"},
             {"profile_delete", profile_delete, R"({"id":1})", "error: sign_in_required"},
             {"profile_delete", profile_delete, R"({"id":"1"})",
              "error: invalid args `id` for command `profile_delete`: invalid type: string \"1\", expected "
              "i64"},
             {"profile_duplicate", profile_duplicate, R"({"id":1,"prefix":"Copy of"})",
              "error: sign_in_required"},
             {"profiles_seed", profiles_seed, R"({"names":["a","b","c"]})", "error: sign_in_required"},
             {"prefs_get", library.prefs_get(), "{}", kDefaultPrefs},
             {"prefs_set", library.prefs_set(), R"({"prefs":{"locale":"es","theme":"dark"}})", "null"},
             {"prefs_get", library.prefs_get(), "{}",
              prefs_with(R"("locale":"system","theme":"system")", R"("locale":"es","theme":"dark")")},
             {"prefs_set", library.prefs_set(),
              R"({"prefs":{"locale":"es","theme":"dark","activeProfile":1}})", "error: profile not found"},
         });
  // The refused write that follows the accepted one has not added a row under another user.
  EXPECT_EQ(query_text_for_testing(library.db(), "SELECT user_id FROM prefs"), "local");
  // Before sign-in an active profile is accepted only when it still belongs to "local".
  exec_for_testing(library.db(),
                   "INSERT INTO profiles VALUES (7, 'local', 'L', '" + kProfileListed + "', 0)");
  // The window read the "local" record in the steps above, so only the ownership of profile 7 is
  // in question here. The row had to be inserted by SQL because profile_create refuses without a
  // user.
  run_steps(a, {{"prefs_set", library.prefs_set(),
                 R"({"prefs":{"locale":"es","theme":"dark","activeProfile":7}})", "null"}});
  EXPECT_EQ(load_current_prefs(a).value().active_profile, 7);
}

// The ids follow from the order of the steps: seeding takes 1 to 3, "Studio" gets 4 and its
// duplicate 5. The refused create in between uses up no id.
TEST(ProfileCommandsTest, SignedInLifecycle) {
  LibraryForTesting library;
  auto a = library.access();
  on_account_user_changed(a, "u1");
  // Seeding answers true when it adds the profiles and false when repeated. An update checks the
  // data before it looks for the row, so a sensitivity of 101 is reported even for the unknown id
  // 999, and with valid data the same id gives "profile not found".
  run_steps(
      a,
      {
          {"profiles_list", profiles_list, "{}", "[]"},
          {"profiles_seed", profiles_seed, R"({"names":["a","b"]})",
           "error: invalid args `names` for command `profiles_seed`: invalid length 2, expected an array of "
           "length 3"},
          {"profiles_seed", profiles_seed, R"({"names":["a","b","c","d"]})",
           "error: invalid args `names` for command `profiles_seed`: invalid length 4, expected fewer "
           "elements in "
           "array"},
          {"profiles_seed", profiles_seed, R"({"names":"abc"})",
           "error: invalid args `names` for command `profiles_seed`: invalid type: string \"abc\", expected "
           "an "
           "array of length 3"},
          {"profiles_seed", profiles_seed, R"({"names":["Strip","Big","Window"]})", "true"},
          {"profiles_seed", profiles_seed, R"({"names":["Strip","Big","Window"]})", "false"},
          {"profile_create", profile_create, R"({"name":" Studio ","data":)" + kProfile + "}", "4"},
          {"profile_create", profile_create, R"({"name":"","data":)" + kProfile + "}",
           "error: title is empty"},
          {"profile_update", profile_update,
           R"({"id":999,"data":)" +
               std::string(kProfile).replace(kProfile.find("[true,50,400]"), 13, "[true,101,400]") + "}",
           "error: sensitivity out of range"},
          {"profile_update", profile_update, R"({"id":999,"data":)" + kProfile + "}",
           "error: profile not found"},
          {"profile_update", profile_update, R"({"id":4,"data":)" + kProfile + "}", "null"},
          {"profile_rename", profile_rename, R"({"id":4,"name":"Stage"})", "null"},
          {"profile_duplicate", profile_duplicate, R"({"id":4,"prefix":"Copy of"})", "5"},
          {"profile_delete", profile_delete, R"({"id":1})", "null"},
          {"prefs_get", library.prefs_get(), "{}", kDefaultPrefs},
          {"prefs_set", library.prefs_set(), R"({"prefs":{"locale":"en","theme":"light","activeProfile":5}})",
           "null"},
          // Deleting the active profile leaves the preferences naming it.
          {"profile_delete", profile_delete, R"({"id":5})", "null"},
          {"prefs_get", library.prefs_get(), "{}",
           prefs_with(R"("locale":"system","theme":"system","activeProfile":null)",
                      R"("locale":"en","theme":"light","activeProfile":5)")},
      });
  auto listed = profiles_list(a, CommandArgs("profiles_list", json::Value::object()));
  ASSERT_TRUE(listed);
  // Five profiles were made and 1 and 5 deleted, which leaves 2, 3 and 4. "Big" is therefore first
  // and the renamed "Stage" last.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[2].dump(), R"({"id":4,"name":"Stage","data":)" + kProfileListed + "}");
  EXPECT_EQ((*listed)[0]["name"], "Big");
  // Nothing is stored for the signed-out "local" user meanwhile.
  EXPECT_EQ(query_int_for_testing(library.db(), "SELECT COUNT(*) FROM prefs WHERE user_id = 'local'"), 0);

  // With the store lock poisoned, the order of checks becomes visible. A missing id is still
  // reported as an argument failure, so the arguments are read before the store is touched.
  library.poison_store();
  run_steps(a,
            {
                {"profiles_list", profiles_list, "{}", "error: poisoned lock: another task failed inside"},
                {"prefs_get", library.prefs_get(), "{}", "error: poisoned lock: another task failed inside"},
                {"profile_delete", profile_delete, R"({})",
                 "error: invalid args `id` for command `profile_delete`: command profile_delete missing "
                 "required key id"},
            });
  // The user has a lock of its own, so signing out still works. The next answer is
  // sign_in_required and not the lock failure, because the user is checked before the store.
  on_account_user_changed(a, std::nullopt);
  run_steps(a, {{"profiles_list", profiles_list, "{}", "error: sign_in_required"}});
}

// The page sends back whole records built on what it read. Whether the native switch of user comes
// before the write or after it, a record read for one user is stored for that user or not at all.
TEST(ProfileCommandsTest, ARecordIsStoredOnlyForTheUserItsWindowLastRead) {
  LibraryForTesting library;
  auto a = library.access();
  const std::string refused = "error: " + std::string(kPrefsNotRead);
  const std::string u1_record = R"({"prefs":{"locale":"en","theme":"dark","tourSeen":true,"newsSeen":61}})";
  // Differs from u1_record only in the theme. If a write that should be refused went through, the
  // stored text would show "light" where "dark" is expected.
  const std::string u1_changed = R"({"prefs":{"locale":"en","theme":"light","tourSeen":true,"newsSeen":61}})";
  // Counts first, so that a user without a row gives "none" and is told apart from one with a
  // stored record.
  auto stored = [&](const std::string& user) {
    return query_int_for_testing(library.db(), "SELECT COUNT(*) FROM prefs WHERE user_id = '" + user + "'") ==
                   0
               ? std::string("none")
               : query_text_for_testing(library.db(),
                                        "SELECT data FROM prefs WHERE user_id = '" + user + "'");
  };
  // Built from the inside out: locale and theme first, then newsSeen from 0 to 61, then tourSeen
  // from false to true. The remaining keys are the defaults filled in on reading.
  const std::string u1_stored = prefs_with(
      R"("tourSeen":false)", R"("tourSeen":true)",
      prefs_with(R"("newsSeen":0)", R"("newsSeen":61)",
                 prefs_with(R"("locale":"system","theme":"system")", R"("locale":"en","theme":"dark")")));

  // A window that never read writes nothing.
  on_account_user_changed(a, "u1");
  run_steps(a, {{"prefs_set", library.prefs_set(), u1_record, refused}});
  EXPECT_EQ(stored("u1"), "none");

  // Write before the switch: stored for the user read.
  run_steps(a, {{"prefs_get", library.prefs_get(), "{}", kDefaultPrefs},
                {"prefs_set", library.prefs_set(), u1_record, "null"}});
  EXPECT_EQ(stored("u1"), u1_stored);

  // Switch before the write: the page has not heard yet and sends u1's record; another window's read
  // of u2 does not vouch for it.
  on_account_user_changed(a, "u2");
  run_steps(a, {{"prefs_set", library.prefs_set(), u1_changed, refused},
                {"prefs_get", library.prefs_get("about"), "{}", kDefaultPrefs},
                {"prefs_set", library.prefs_set(), u1_changed, refused}});
  // Signing out is a change of user as well, so a record read for u1 is not taken for "local"
  // either.
  on_account_user_changed(a, std::nullopt);
  run_steps(a, {{"prefs_set", library.prefs_set(), u1_changed, refused}});
  EXPECT_EQ(stored("u2"), "none");
  EXPECT_EQ(stored("local"), "none");
  // The refused writes were not redirected to the user they had been read for: u1 still has
  // "dark".
  EXPECT_EQ(stored("u1"), u1_stored);

  // Once the window has read the current user's record, its writes go there again.
  run_steps(a, {{"prefs_get", library.prefs_get(), "{}", kDefaultPrefs},
                {"prefs_set", library.prefs_set(), u1_changed, "null"}});
  // The page's "light" record now belongs to "local", since the window has just read that user's
  // preferences. The row of u1 is left alone.
  EXPECT_NE(stored("local"), "none");
  EXPECT_EQ(stored("u1"), u1_stored);
}

// Adoption moves what "local" holds to the user who signs in. It is tied to a change of user, so
// the test alternates between adding local rows and reporting a user, and counts the rows on both
// sides.
TEST(ProfileCommandsTest, SignInAdoptsLocalDataOncePerUser) {
  LibraryForTesting library;
  auto a = library.access();
  run_steps(a, {{"prefs_get", library.prefs_get(), "{}", kDefaultPrefs},
                {"prefs_set", library.prefs_set(), R"({"prefs":{"locale":"es","theme":"dark"}})", "null"}});
  auto add_local_profile = [&] {
    // No id is given, so the database assigns one and the helper can be called repeatedly. Direct
    // SQL is needed because the profile commands want a signed-in user.
    exec_for_testing(library.db(),
                     "INSERT INTO profiles (user_id, name, data, created_at) VALUES ('local', 'L', '" +
                         kProfileListed + "', 0)");
  };
  auto count = [&](const std::string& user) {
    return query_int_for_testing(library.db(),
                                 "SELECT COUNT(*) FROM profiles WHERE user_id = '" + user + "'");
  };
  add_local_profile();
  on_account_user_changed(a, "u1");
  EXPECT_EQ(count("u1"), 1);
  // The preferences moved along with the profile: "es" was saved before the sign-in and is now
  // read for u1.
  EXPECT_EQ(load_current_prefs(a).value().locale, Locale::kEs);

  // The same user reported again: no second adoption.
  add_local_profile();
  on_account_user_changed(a, "u1");
  EXPECT_EQ(count("u1"), 1);
  EXPECT_EQ(count("local"), 1);

  // Signing out only clears the user; signing in again as the same user adopts what "local" gathered.
  on_account_user_changed(a, std::nullopt);
  EXPECT_EQ(count("local"), 1);
  on_account_user_changed(a, "u1");
  // One profile from the first sign-in and one that had waited under "local" make two. Adoption
  // adds to what the user already has.
  EXPECT_EQ(count("u1"), 2);

  // A failed adoption is only logged, and leaves the data where it was.
  add_local_profile();
  // Makes an update of a profile row fail, which is how the adoption can be broken while the
  // tables stay readable.
  exec_for_testing(
      library.db(),
      "CREATE TRIGGER fail BEFORE UPDATE ON profiles BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // The capture has to start before the change of user, since the message is written during that
  // call.
  testing::internal::CaptureStderr();
  on_account_user_changed(a, "u2");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[library] could not adopt local data\n");
  EXPECT_EQ(count("local"), 1);
  EXPECT_EQ(count("u2"), 0);
  // An empty list and not sign_in_required: u2 became the current user although the adoption
  // failed.
  run_steps(a, {{"profiles_list", profiles_list, "{}", "[]"}});
}

}  // namespace
}  // namespace vq::app
