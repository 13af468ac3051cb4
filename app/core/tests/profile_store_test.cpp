/*
 * Exercises the profile store against a SQLite database, checking results both through the store's
 * own calls and through direct SQL. The base fixture gives a test its database and a hand-set
 * clock, and its helpers create profiles, list names and turn the two tables into one comparable
 * string. Failures are injected with a trigger that aborts a chosen write; the test then drops the
 * trigger and checks that the rows are as they were. A second fixture starts from data owned by
 * the user "local" and checks how another user takes it over. Expected error texts are literals,
 * so rewording a message in the store breaks these tests.
 */
#include "vq/app_core/profile_store.h"

#include <gtest/gtest.h>

#include "vq/app_core/prefs.h"
#include "vq/app_core/profile_schema_for_testing.h"

namespace vq::app {
namespace {

// GoogleTest builds a new fixture object for each test, so each one opens its own database and
// starts its clock at the same instant.
class ProfileStoreTest : public ::testing::Test {
 protected:
  sqlite3* db() { return db_.get(); }
  // Uses EXPECT because the ASSERT macros need a function that returns void. A failed create is
  // recorded and yields -1 while the test runs on; error() is evaluated only when the check has
  // failed.
  int64_t create(const std::string& user, const std::string& name) {
    auto id = create_profile(db(), user, name, default_profiles()[0], clock_);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or(-1);
  }
  // Keeps the order list_profiles gives, so comparing the vector checks order as well as content.
  // A failed listing is recorded and yields an empty vector.
  std::vector<std::string> names(const std::string& user) {
    std::vector<std::string> out;
    auto profiles = list_profiles(db(), user);
    EXPECT_TRUE(profiles);
    if (profiles) {
      for (const auto& p : *profiles) out.push_back(p.name);
    }
    return out;
  }
  // Everything the store keeps, to compare before and after a failed operation.
  std::string snapshot() {
    // The inner selects sort the rows so that equal states give equal text. group_concat over no
    // rows is NULL, and joining anything to NULL with || gives NULL, so both tables need at least
    // one row before two snapshots can tell states apart.
    return query_text_for_testing(
               db(),
               "SELECT (SELECT group_concat(id || '|' || user_id || '|' || name || '|' || data, ';') "
               "FROM (SELECT * FROM profiles ORDER BY id)) || '#' || "
               "(SELECT group_concat(user_id || '|' || data, ';') FROM "
               "(SELECT * FROM prefs ORDER BY user_id))")
        .value_or("");
  }
  // Writes the row directly instead of through store_prefs, which lets a test plant an active id
  // that names no profile. The values are spliced between single quotes, so neither the user nor
  // the serialised preferences may contain one.
  void store_raw_prefs(const std::string& user, const Prefs& p) {
    exec_for_testing(db(), "INSERT OR REPLACE INTO prefs VALUES ('" + user + "', '" + write_prefs(p) + "')");
  }

  SqlitePtr db_ = open_profile_database_for_testing();
  // In milliseconds; created_at is kept in whole seconds, so this instant is expected back as
  // 1'700'000'123.
  ManualClock clock_{1'700'000'123'456};
};

TEST_F(ProfileStoreTest, CreateChecksNameThenDataAndStoresNormalised) {
  struct Case {
    std::string name;
    uint32_t width;
    const char* error;  // null when created
  };
  const Case cases[] = {
      {"  Studio \u3000", 800, nullptr},
      {std::string(120, 'n'), 800, nullptr},
      {std::string(119, 'n') + "\u00e9", 800, nullptr},
      {"", 800, "title is empty"},
      {" \t\u00a0", 800, "title is empty"},
      {std::string(121, 'n'), 800, "title too long"},
      {"Sta\u0085ge", 800, "title has control characters"},
      {"Stage\x7f", 800, "title has control characters"},
      {std::string(121, 'n'), 239, "title too long"},
      {"Stage", 239, "width out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileData d = default_profiles()[0];
    d.reader.width = c.width;
    // Lower case with the modifiers swapped: the stored profile must read back in the canonical
    // form "Alt+Shift+S".
    d.shortcuts[ShortcutAction::kStart] = "shift+alt+s";
    auto before = query_int_for_testing(db(), "SELECT COUNT(*) FROM profiles");
    auto id = create_profile(db(), "u1", c.name, d, clock_);
    if (c.error != nullptr) {
      ASSERT_FALSE(id);
      EXPECT_EQ(id.error().message, c.error);
      EXPECT_EQ(query_int_for_testing(db(), "SELECT COUNT(*) FROM profiles"), before);
      continue;
    }
    ASSERT_TRUE(id) << id.error().message;
    auto stored = get_profile(db(), "u1", *id).value();
    EXPECT_EQ(stored.name, c.name == "  Studio \u3000" ? "Studio" : c.name);
    EXPECT_EQ(stored.data.shortcuts[ShortcutAction::kStart], "Alt+Shift+S");
    EXPECT_EQ(
        query_int_for_testing(db(), "SELECT created_at FROM profiles WHERE id = " + std::to_string(*id)),
        1'700'000'123);
  }
}

// A profile of another user gives the same "profile not found" as an id that does not exist. The
// name lists after the refused calls also show that neither user gained or lost a profile.
TEST_F(ProfileStoreTest, OperationsSeeOnlyTheirUser) {
  int64_t mine = create("u1", "Mine");
  int64_t theirs = create("u2", "Theirs");
  EXPECT_EQ(get_profile(db(), "u1", theirs).error().message, "profile not found");
  EXPECT_EQ(rename_profile(db(), "u1", theirs, "X").error().message, "profile not found");
  EXPECT_EQ(update_profile(db(), "u1", theirs, default_profiles()[1]).error().message, "profile not found");
  EXPECT_EQ(duplicate_profile(db(), "u1", theirs, "Copy of", clock_).error().message, "profile not found");
  EXPECT_TRUE(rename_profile(db(), "u1", mine, "  Renamed "));
  EXPECT_EQ(rename_profile(db(), "u1", mine, " ").error().message, "title is empty");
  EXPECT_EQ(names("u1"), std::vector<std::string>{"Renamed"});
  EXPECT_EQ(names("u2"), std::vector<std::string>{"Theirs"});

  ProfileData changed = default_profiles()[2];
  changed.voice.sensitivity = 101;
  // Both the id and the data are bad here; the data error must win, so validation comes before the
  // row is looked up.
  EXPECT_EQ(update_profile(db(), "u1", 999, changed).error().message, "sensitivity out of range");
  changed.voice.sensitivity = 10;
  EXPECT_TRUE(update_profile(db(), "u1", mine, changed));
  EXPECT_EQ(get_profile(db(), "u1", mine).value().data, changed);
  // Updating replaces the data and leaves the name alone.
  EXPECT_EQ(get_profile(db(), "u1", mine).value().name, "Renamed");
}

TEST_F(ProfileStoreTest, ListFailsWholeOnAnUnreadableRow) {
  create("u1", "A");
  int64_t b = create("u1", "B");
  EXPECT_EQ(names("u1"), (std::vector<std::string>{"A", "B"}));
  // Valid JSON of the wrong shape, since "reader" must be an object. One such row fails the whole
  // listing instead of being skipped, and seeding reports it too, although this user already has
  // profiles.
  exec_for_testing(db(), "UPDATE profiles SET data = '{\"reader\":1}' WHERE id = " + std::to_string(b));
  EXPECT_EQ(list_profiles(db(), "u1").error().message, "stored profile is invalid");
  EXPECT_EQ(get_profile(db(), "u1", b).error().message, "stored profile is invalid");
  EXPECT_EQ(seed_profiles(db(), "u1", {"x", "y", "z"}, clock_).error().message, "stored profile is invalid");
}

TEST_F(ProfileStoreTest, DeleteKeepsTheLastProfileAndLeavesThePreferences) {
  int64_t a = create("u1", "A");
  // The last-profile rule is checked before the id: with one profile left even the unknown id 999
  // gets this error, and once a second exists the same id gives "profile not found".
  EXPECT_EQ(delete_profile(db(), "u1", 999).error().message, "the last profile cannot be deleted");
  EXPECT_EQ(delete_profile(db(), "u1", a).error().message, "the last profile cannot be deleted");
  int64_t b = create("u1", "B");
  EXPECT_EQ(delete_profile(db(), "u1", 999).error().message, "profile not found");

  Prefs prefs;
  prefs.active_profile = b;
  prefs.locale = Locale::kEs;
  ASSERT_TRUE(store_prefs(db(), "u1", prefs));
  ASSERT_TRUE(delete_profile(db(), "u1", b));
  EXPECT_EQ(names("u1"), std::vector<std::string>{"A"});
  // The active id still names the deleted profile; its readers say so.
  Prefs after = read_prefs(db(), "u1").value();
  EXPECT_EQ(after.active_profile, b);
  EXPECT_EQ(after.locale, Locale::kEs);
  EXPECT_EQ(active_profile(db(), "u1").error().message, "profile not found");
  // The callback supplies no language and no script id is passed, so the lookup has to go through
  // the active profile, whose id now names nothing.
  auto no_script = [](int64_t) -> Result<std::optional<RecognitionLang>> { return std::nullopt; };
  EXPECT_EQ(effective_recognition_lang(db(), "u1", std::nullopt, "es", no_script).error().message,
            "profile not found");

  // Unreadable preferences do not block a delete; they stay as they are.
  create("u1", "D");
  // With "D" added, "A" is not the last profile, so the delete that follows can succeed.
  exec_for_testing(db(), "UPDATE prefs SET data = 'not json'");
  EXPECT_TRUE(delete_profile(db(), "u1", a));
  EXPECT_EQ(read_prefs(db(), "u1").error().message, "stored preferences are invalid");
}

// The preferences name the profile being deleted, and their row also gives the snapshot something
// to compare in both tables.
TEST_F(ProfileStoreTest, DeleteFailureLeavesEverythingInPlace) {
  int64_t a = create("u1", "A");
  create("u1", "B");
  Prefs prefs;
  prefs.active_profile = a;
  store_raw_prefs("u1", prefs);
  std::string before = snapshot();
  exec_for_testing(
      db(), "CREATE TRIGGER fail BEFORE DELETE ON profiles BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_EQ(delete_profile(db(), "u1", a).error().message, "database error (16)");
  exec_for_testing(db(), "DROP TRIGGER fail");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(ProfileStoreTest, DuplicateNamesTheCopy) {
  int64_t stage = create("u1", "Stage");
  int64_t long_name = create("u1", std::string(115, 'n'));
  struct Case {
    int64_t source;
    std::string prefix;
    std::string expected;
  };
  // The prefix is trimmed and joined to the name with one space; an empty prefix adds no space.
  // "Copy of " and 115 letters would make 8 + 115 = 123 characters, over the limit of 120, so the
  // copy keeps the source name unchanged. Two profiles of one user may therefore share a name.
  const Case cases[] = {
      {stage, "Copy of", "Copy of Stage"},
      {stage, "  Copia de\t", "Copia de Stage"},
      {stage, "", "Stage"},
      {long_name, "Copy of", std::string(115, 'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    auto id = duplicate_profile(db(), "u1", c.source, c.prefix, clock_);
    ASSERT_TRUE(id) << id.error().message;
    auto copy = get_profile(db(), "u1", *id).value();
    EXPECT_EQ(copy.name, c.expected);
    EXPECT_EQ(copy.data, get_profile(db(), "u1", c.source).value().data);
  }
}

// Seeding inserts three profiles or none, and does nothing for a user who already has them. Its
// value is true when it inserted and false when there was nothing to do.
TEST_F(ProfileStoreTest, SeedIsIdempotentAndAllOrNothing) {
  const std::array<std::string, 3> kNames = {"Strip", " Big strip ", "Window"};
  // The trigger fires when the user already has failing_insert - 1 rows. For 2 the first insert
  // succeeds and the second aborts, so a count of 0 afterwards proves that the first was rolled
  // back.
  for (int failing_insert = 1; failing_insert <= 3; ++failing_insert) {
    SCOPED_TRACE(failing_insert);
    exec_for_testing(db(),
                     "CREATE TRIGGER fail BEFORE INSERT ON profiles WHEN (SELECT COUNT(*) FROM profiles "
                     "WHERE user_id = NEW.user_id) = " +
                         std::to_string(failing_insert - 1) + " BEGIN SELECT RAISE(ABORT, 'injected'); END");
    EXPECT_EQ(seed_profiles(db(), "u1", kNames, clock_).error().message, "database error (16)");
    exec_for_testing(db(), "DROP TRIGGER fail");
    EXPECT_EQ(query_int_for_testing(db(), "SELECT COUNT(*) FROM profiles"), 0);
  }
  EXPECT_EQ(seed_profiles(db(), "u1", {"", "b", "c"}, clock_).error().message, "title is empty");
  // The bad name is the third one, and still no row may remain from the two good names before it.
  EXPECT_EQ(seed_profiles(db(), "u1", {"a", "b", std::string(121, 'c')}, clock_).error().message,
            "title too long");
  EXPECT_EQ(query_int_for_testing(db(), "SELECT COUNT(*) FROM profiles"), 0);

  EXPECT_TRUE(seed_profiles(db(), "u1", kNames, clock_).value());
  EXPECT_FALSE(seed_profiles(db(), "u1", kNames, clock_).value());
  auto profiles = list_profiles(db(), "u1").value();
  ASSERT_EQ(profiles.size(), 3u);
  auto defaults = default_profiles();
  const char* expected_names[] = {"Strip", "Big strip", "Window"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(profiles[i].name, expected_names[i]);
    EXPECT_EQ(profiles[i].data, defaults[i]);
  }
  // Pins the stored JSON byte for byte, including key order and explicit nulls. Changing a default
  // or the serialiser breaks this check.
  EXPECT_EQ(
      query_text_for_testing(db(), "SELECT data FROM profiles ORDER BY id LIMIT 1"),
      R"({"reader":{"mode":"strip","monitor":null,"width":800,"height":220,"fontPx":28,"color":"#f5f5f7",)"
      R"("lineWidthPct":100,"highlightLine":true,"scrollMode":"hybrid","lineStart":"below","speedPxS":60,)"
      R"("countdownSecs":3,"timerMode":"elapsed","timerLimitMin":5,"pauseOnHover":true,)"
      R"("hideFromCapture":true},"voice":{"denoise":true,"sensitivity":50,"silenceMs":400},)"
      R"("shortcuts":{"start":"Ctrl+Alt+S","pause":"Ctrl+Alt+P","stop":"Ctrl+Alt+X","faster":"Ctrl+Alt+Up",)"
      R"("slower":"Ctrl+Alt+Down","back":"Ctrl+Alt+Left","forward":"Ctrl+Alt+Right",)"
      R"("nextSection":"Ctrl+Alt+PageDown","previousSection":"Ctrl+Alt+PageUp"},"deviceId":null,)"
      R"("calibration":null,"recognitionLang":null})");
  EXPECT_EQ(defaults[1].reader.font_px, 36u);
  EXPECT_EQ(defaults[1].reader.countdown_secs, 5u);
  EXPECT_EQ(defaults[2].reader.mode, ReaderMode::kFloating);
  EXPECT_EQ(defaults[2].reader.width, 520u);
  EXPECT_EQ(defaults[2].reader.height, 320u);
  EXPECT_EQ(defaults[2].reader.font_px, 32u);
}

// Gives "local" two profiles and a preferences row, so the adoption tests have something both to
// move and to copy.
class AdoptTest : public ProfileStoreTest {
 protected:
  void SetUp() override {
    local_a_ = create("local", "Local A");
    create("local", "Local B");
    Prefs local;
    local.locale = Locale::kEn;
    local.active_profile = 999;  // names no profile at all
    store_raw_prefs("local", local);
  }
  int64_t local_a_ = 0;
};

// Adopting for "local" itself succeeds and changes nothing. For a new user the profiles change
// owner while the preferences are copied, and the copy loses the active id 999 because it names no
// profile. A repeated call finds no local profiles and must leave the copied preferences alone.
TEST_F(AdoptTest, LocalDataMovesToANewUser) {
  std::string before = snapshot();
  ASSERT_TRUE(adopt_local_data(db(), "local"));
  EXPECT_EQ(snapshot(), before);

  ASSERT_TRUE(adopt_local_data(db(), "u1"));
  EXPECT_EQ(names("u1"), (std::vector<std::string>{"Local A", "Local B"}));
  EXPECT_TRUE(names("local").empty());
  Prefs copied = read_prefs(db(), "u1").value();
  EXPECT_EQ(copied.locale, Locale::kEn);
  EXPECT_EQ(copied.active_profile, std::nullopt);
  // The "local" row stays as it was.
  EXPECT_EQ(read_prefs(db(), "local").value().active_profile, 999);

  std::string adopted = snapshot();
  ASSERT_TRUE(adopt_local_data(db(), "u1"));
  EXPECT_EQ(snapshot(), adopted);
}

TEST_F(AdoptTest, ExistingPreferencesAreKept) {
  int64_t own = create("u1", "Own");
  Prefs mine;
  mine.theme = Theme::kDark;
  mine.active_profile = own;
  store_raw_prefs("u1", mine);
  ASSERT_TRUE(adopt_local_data(db(), "u1"));
  // The whole struct must match, so nothing from the "local" row may be merged into preferences
  // that already exist.
  EXPECT_EQ(read_prefs(db(), "u1").value(), mine);
  EXPECT_EQ(names("u1"), (std::vector<std::string>{"Local A", "Local B", "Own"}));

  // An active profile that arrives with the move is kept; one naming nothing is cleared.
  mine.active_profile = local_a_;
  store_raw_prefs("u2", mine);
  // The first adoption gave this profile to "u1"; handing it back to "local" lets "u2" receive it.
  // Its id survives the move, and the active id must be judged after the move, since before it
  // "u2" does not own that profile and the id would be cleared.
  exec_for_testing(db(), "UPDATE profiles SET user_id = 'local' WHERE id = " + std::to_string(local_a_));
  ASSERT_TRUE(adopt_local_data(db(), "u2"));
  EXPECT_EQ(read_prefs(db(), "u2").value().active_profile, local_a_);
  mine.active_profile = 12345;
  // By now "local" has no profiles left, yet the dangling id is still cleared and the theme is
  // kept.
  store_raw_prefs("u3", mine);
  ASSERT_TRUE(adopt_local_data(db(), "u3"));
  EXPECT_EQ(read_prefs(db(), "u3").value().active_profile, std::nullopt);
  EXPECT_EQ(read_prefs(db(), "u3").value().theme, Theme::kDark);
}

TEST_F(AdoptTest, FailureAtAnyStepLeavesNothingChanged) {
  // One trigger for each kind of write in an adoption: moving the profiles, copying the
  // preferences, and clearing the active id. The 999 set in SetUp gives the last of these
  // something to clear.
  const char* triggers[] = {
      "CREATE TRIGGER fail BEFORE UPDATE ON profiles BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON prefs BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE UPDATE ON prefs BEGIN SELECT RAISE(ABORT, 'injected'); END",
  };
  for (const char* trigger : triggers) {
    SCOPED_TRACE(trigger);
    std::string before = snapshot();
    exec_for_testing(db(), trigger);
    EXPECT_EQ(adopt_local_data(db(), "u1").error().message, "database error (16)");
    exec_for_testing(db(), "DROP TRIGGER fail");
    EXPECT_EQ(snapshot(), before);
  }
  // With the trigger gone the same call succeeds, so the failed attempts left the connection
  // usable.
  ASSERT_TRUE(adopt_local_data(db(), "u1"));
  EXPECT_EQ(names("u1").size(), 2u);
}

}  // namespace
}  // namespace vq::app
