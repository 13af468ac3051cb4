/*
 * Checks how a user's preferences record is read, written and kept. The first two tests need no
 * database: one hands parsed JSON to the lenient reader and compares the text written back, the
 * other hands raw text to the strict reader for stored rows. The remaining tests share a fixture
 * that gives each test a fresh database, where profiles are created first and a preferences row
 * then names one of them as active. They follow that link through storing, through the choice of
 * recognition language and through the lookup of the calibrated speed.
 */
#include "vq/app_core/prefs.h"

#include <gtest/gtest.h>

#include "vq/app_core/profile_schema_for_testing.h"
#include "vq/app_core/profile_store.h"

namespace vq::app {
namespace {

// The comparisons are on exact text, so the key order here is part of what is checked. The same
// order gives the positions of the 18 elements in the array form.
const std::string kDefaultsWritten =
    R"({"locale":"system","theme":"system","activeProfile":null,"motion":"system","showShield":true,)"
    R"("keepInTray":true,"noticeUpdates":true,"noticeReplies":true,"noticeServer":true,"noticeDownloads":true,)"
    R"("noticeToast":false,"settingsAdvanced":false,"welcomeSeen":0,"tourSeen":false,"setupHidden":false,)"
    R"("setupMic":false,"setupProtection":false,"newsSeen":0})";

// Changes the first occurrence only, so callers pass the key along with the value: "system" alone
// appears three times in the defaults. The text must be present, because find would otherwise
// return npos and replace would throw.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  return s.replace(s.find(from), from.size(), to);
}

// The test branches on error, not on written, so an accepted case must leave error empty.
struct PrefsCase {
  std::string name;
  std::string json;
  std::string written;  // empty when refused
  std::string error;
};

// The lenient form takes keys in any order, a positional array, or a variant as a one-key object
// such as {"es":null}. Locale and theme are required in an object and other absent keys take their
// defaults. The numeric cases sit on the type limits: 4294967295 is the largest u32 and is kept,
// while 4294967296 is refused.
TEST(PrefsTest, CommandFormReadsAndWrites) {
  const PrefsCase cases[] = {
      {"locale and theme only", R"({"locale":"system","theme":"system"})", kDefaultsWritten, ""},
      {"all keys", kDefaultsWritten, kDefaultsWritten, ""},
      {"values kept",
       R"({"theme":"dark","locale":{"es":null},"activeProfile":-9223372036854775808,"welcomeSeen":4294967295,)"
       R"("noticeToast":true,"motion":"reduced"})",
       replaced(
           replaced(replaced(replaced(replaced(replaced(kDefaultsWritten, R"("locale":"system")",
                                                        R"("locale":"es")"),
                                               R"("theme":"system")", R"("theme":"dark")"),
                                      R"("activeProfile":null)", R"("activeProfile":-9223372036854775808)"),
                             R"("motion":"system")", R"("motion":"reduced")"),
                    R"("noticeToast":false)", R"("noticeToast":true)"),
           R"("welcomeSeen":0)", R"("welcomeSeen":4294967295)"),
       ""},
      {"array form",
       R"(["en","light",3,"full",true,false,true,true,true,true,false,false,1,false,false,false,false,2])",
       replaced(
           replaced(replaced(replaced(replaced(replaced(replaced(kDefaultsWritten, R"("locale":"system")",
                                                                 R"("locale":"en")"),
                                                        R"("theme":"system")", R"("theme":"light")"),
                                               R"("activeProfile":null)", R"("activeProfile":3)"),
                                      R"("motion":"system")", R"("motion":"full")"),
                             R"("keepInTray":true)", R"("keepInTray":false)"),
                    R"("welcomeSeen":0)", R"("welcomeSeen":1)"),
           R"("newsSeen":0)", R"("newsSeen":2)"),
       ""},
      {"missing locale", R"({"theme":"dark"})", "", "missing field `locale`"},
      {"missing theme", R"({"locale":"es"})", "", "missing field `theme`"},
      {"duplicate key", R"({"locale":"es","theme":"dark","locale":"en"})", "", "duplicate field `locale`"},
      {"unknown key", R"({"locale":"es","theme":"dark","zoom":1})", "",
       "unknown field `zoom`, expected one of `locale`, `theme`, `activeProfile`, `motion`, `showShield`, "
       "`keepInTray`, `noticeUpdates`, `noticeReplies`, `noticeServer`, `noticeDownloads`, `noticeToast`, "
       "`settingsAdvanced`, `welcomeSeen`, `tourSeen`, `setupHidden`, `setupMic`, `setupProtection`, "
       "`newsSeen`"},
      {"unknown variant", R"({"locale":"fr","theme":"dark"})", "",
       "unknown variant `fr`, expected one of `system`, `es`, `en`"},
      {"welcome too large", R"({"locale":"es","theme":"dark","welcomeSeen":4294967296})", "",
       "invalid value: integer `4294967296`, expected u32"},
      {"welcome negative", R"({"locale":"es","theme":"dark","welcomeSeen":-1})", "",
       "invalid value: integer `-1`, expected u32"},
      {"active profile fraction", R"({"locale":"es","theme":"dark","activeProfile":1.5})", "",
       "invalid type: floating point `1.5`, expected i64"},
      {"active profile too large", R"({"locale":"es","theme":"dark","activeProfile":9223372036854775808})",
       "", "invalid value: integer `9223372036854775808`, expected i64"},
      {"bool as number", R"({"locale":"es","theme":"dark","tourSeen":1})", "",
       "invalid type: integer `1`, expected a boolean"},
      {"null bool", R"({"locale":"es","theme":"dark","tourSeen":null})", "",
       "invalid type: null, expected a boolean"},
      {"array too short", R"(["es","dark"])", "", "invalid length 2, expected struct Prefs with 18 elements"},
      {"not a record", R"("es")", "", "invalid type: string \"es\", expected struct Prefs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = json::parse(c.json);
    // The text has to be valid JSON even in the refused cases, so the refusal comes from
    // read_prefs_json and not from the parser. That includes 9223372036854775808, one more than an
    // i64 can hold.
    ASSERT_TRUE(value);
    auto read = read_prefs_json(*value);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // Writing back gives a single form whatever the input looked like, so the object and the
      // array cases are compared in the same way.
      EXPECT_EQ(write_prefs(*read), c.written);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

// A stored row is held to a narrower form than a command argument: the array and the one-key
// variant object accepted above are refused here. Absent optional keys are still filled in, and
// white space around the object is allowed.
TEST(PrefsTest, StoredFormIsStrict) {
  struct Case {
    const char* name;
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {"locale and theme only", R"({"locale":"es","theme":"dark"})", true},
      {"white space around", " \n{\"locale\":\"es\",\"theme\":\"dark\"}\t\r\n", true},
      {"largest welcome", R"({"locale":"es","theme":"dark","welcomeSeen":4294967295})", true},
      {"null active profile", R"({"locale":"es","theme":"dark","activeProfile":null})", true},
      {"missing theme", R"({"locale":"es"})", false},
      {"extra key", R"({"locale":"es","theme":"dark","x":1})", false},
      {"duplicate locale", R"({"locale":"es","locale":"es","theme":"dark"})", false},
      {"upper-case locale", R"({"locale":"ES","theme":"dark"})", false},
      {"variant object", R"({"locale":{"es":null},"theme":"dark"})", false},
      {"welcome -1", R"({"locale":"es","theme":"dark","welcomeSeen":-1})", false},
      {"welcome too large", R"({"locale":"es","theme":"dark","welcomeSeen":4294967296})", false},
      {"welcome exponent", R"({"locale":"es","theme":"dark","welcomeSeen":1e2})", false},
      {"null boolean", R"({"locale":"es","theme":"dark","keepInTray":null})", false},
      {"trailing text", R"({"locale":"es","theme":"dark"}x)", false},
      {"array", R"(["es","dark"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_stored_prefs(c.text);
    if (c.readable) {
      ASSERT_TRUE(read) << read.error().message;
    } else {
      ASSERT_FALSE(read);
      // One message covers each kind of refusal, so a caller cannot tell from it whether the text
      // was malformed or a value did not fit.
      EXPECT_EQ(read.error().message, "stored preferences are invalid");
    }
  }
  // The two flags have opposite defaults, true for keep_in_tray and false for notice_toast. A
  // reader that merely zeroed absent fields would pass the second check and fail the first.
  auto partial = read_stored_prefs(R"({"locale":"es","theme":"dark"})").value();
  EXPECT_EQ(partial.locale, Locale::kEs);
  EXPECT_EQ(partial.theme, Theme::kDark);
  EXPECT_TRUE(partial.keep_in_tray);
  EXPECT_FALSE(partial.notice_toast);
  EXPECT_EQ(partial.welcome_seen, 0u);
}

class PrefsStoreTest : public ::testing::Test {
 protected:
  // Goes through create_profile, so the row has the form the real code writes, and returns the new
  // id for use as an active profile.
  int64_t add_profile(const std::string& user, std::optional<RecognitionLang> lang,
                      std::optional<Calibration> calibration = std::nullopt) {
    // Starting from a default profile keeps the unrelated settings valid; only the language and
    // the calibration vary between tests.
    ProfileData d = default_profiles()[0];
    d.recognition_lang = lang;
    d.calibration = calibration;
    return create_profile(db_.get(), user, "Stage", d, clock_).value();
  }
  // Written directly, so a test can also name a profile that does not exist.
  void set_active(const std::string& user, std::optional<int64_t> id) {
    // The other fields keep their defaults. Joining the SQL by hand works because neither the user
    // names used here nor the written JSON contain a single quote.
    Prefs p;
    p.active_profile = id;
    exec_for_testing(db_.get(),
                     "INSERT OR REPLACE INTO prefs VALUES ('" + user + "', '" + write_prefs(p) + "')");
  }

  // The test framework builds a new fixture for each test, so rows and ids do not carry over from
  // one test to the next.
  SqlitePtr db_ = open_profile_database_for_testing();
  ManualClock clock_;
};

TEST_F(PrefsStoreTest, ReadsDefaultsAndStoresTheWholeRecord) {
  // A user without a row reads as the defaults, not as a failure.
  EXPECT_EQ(read_prefs(db_.get(), "local").value(), Prefs{});
  Prefs p;
  p.locale = Locale::kEn;
  p.news_seen = 3;
  ASSERT_TRUE(store_prefs(db_.get(), "u1", p));
  // The second store replaces the first record as a whole. The earlier locale and news_seen
  // survive only because p still holds them.
  p.theme = Theme::kLight;
  ASSERT_TRUE(store_prefs(db_.get(), "u1", p));
  EXPECT_EQ(read_prefs(db_.get(), "u1").value(), p);
  EXPECT_EQ(query_text_for_testing(db_.get(), "SELECT data FROM prefs WHERE user_id = 'u1'"), write_prefs(p));
  EXPECT_EQ(read_prefs(db_.get(), "u2").value(), Prefs{});

  // The row lacks the required theme. A damaged row is reported and not quietly replaced by the
  // defaults.
  exec_for_testing(db_.get(), "INSERT INTO prefs VALUES ('broken', '{\"locale\":\"es\"}')");
  EXPECT_EQ(read_prefs(db_.get(), "broken").error().message, "stored preferences are invalid");
  // A blob in place of text is reported as a database error, before its content is considered as
  // preferences.
  exec_for_testing(db_.get(), "INSERT INTO prefs VALUES ('blob', x'00')");
  EXPECT_EQ(read_prefs(db_.get(), "blob").error().message, "database error (0)");
}

// The active profile has to belong to the user whose preferences are stored. A profile of another
// user gets the same answer as one that does not exist.
TEST_F(PrefsStoreTest, ActiveProfileMustBeTheUsers) {
  int64_t mine = add_profile("u1", std::nullopt);
  int64_t theirs = add_profile("u2", std::nullopt);
  Prefs p;
  p.active_profile = theirs;
  EXPECT_EQ(store_prefs(db_.get(), "u1", p).error().message, "profile not found");
  // The refusal leaves no row behind, so the check takes effect before anything is kept.
  EXPECT_EQ(query_int_for_testing(db_.get(), "SELECT COUNT(*) FROM prefs"), 0);
  p.active_profile = mine;
  EXPECT_TRUE(store_prefs(db_.get(), "u1", p));
  // The id and the owner still match, yet the store fails: the profile's data must be readable
  // too, not merely present.
  exec_for_testing(db_.get(), "UPDATE profiles SET data = '{}' WHERE id = " + std::to_string(mine));
  EXPECT_EQ(store_prefs(db_.get(), "u1", p).error().message, "stored profile is invalid");
}

// The language comes from the script if it has one, then from the active profile, then from the
// locale. In the second case the script has none, so the profile's "es" wins over the locale "en".
TEST_F(PrefsStoreTest, EffectiveRecognitionLanguage) {
  int64_t es_profile = add_profile("u1", RecognitionLang::kEs);
  int64_t plain_profile = add_profile("u1", std::nullopt);
  // Stands in for the script lookup and gives the same answer for any id.
  auto script_lang = [](std::optional<RecognitionLang> lang) {
    return [lang](int64_t) -> Result<std::optional<RecognitionLang>> { return lang; };
  };
  auto no_script = [](int64_t) -> Result<std::optional<RecognitionLang>> {
    return unexpected(ErrorCode::kNotFound, "script not found");
  };
  struct Case {
    const char* name;
    std::optional<int64_t> active;
    std::optional<int64_t> script;
    std::optional<RecognitionLang> script_lang;
    const char* locale;
    const char* expected;
  };
  // The locale is trimmed, Unicode spaces included, and compared without regard to case, so "
  // ES-mx " gives "es". An underscore is not taken as a separator, so "es_ES" falls to "en". In
  // the last case the script does have a language, but the missing profile 999 still makes the
  // call fail.
  const Case cases[] = {
      {"script first", es_profile, 1, RecognitionLang::kEn, "es", "en"},
      {"profile next", es_profile, 1, std::nullopt, "en", "es"},
      {"locale es-MX", std::nullopt, std::nullopt, std::nullopt, " ES-mx ", "es"},
      {"locale es", plain_profile, std::nullopt, std::nullopt, "\u00a0es\u2003", "es"},
      {"locale es_ES", std::nullopt, std::nullopt, std::nullopt, "es_ES", "en"},
      {"empty locale", std::nullopt, std::nullopt, std::nullopt, "", "en"},
      {"missing active profile", 999, 1, RecognitionLang::kEn, "es", "profile not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_active("u1", c.active);
    auto r = effective_recognition_lang(db_.get(), "u1", c.script, c.locale, script_lang(c.script_lang));
    // The expected column holds either a language or a failure text. An answer of the wrong kind
    // still fails, since the two sets of texts do not overlap.
    if (r) {
      EXPECT_EQ(recognition_lang_text(*r), c.expected);
    } else {
      EXPECT_EQ(r.error().message, c.expected);
    }
  }
  // The last case left 999 as the active profile. The answer names the script and not the profile,
  // so a failed script lookup is reported first and does not fall through to the later sources.
  EXPECT_EQ(effective_recognition_lang(db_.get(), "u1", 5, "es", no_script).error().message,
            "script not found");
}

// A missing preferences row and an active profile without calibration both give an empty answer.
// Only an id that leads to no profile is a failure.
TEST_F(PrefsStoreTest, ActiveProfileSpeed) {
  EXPECT_EQ(active_profile(db_.get(), "u1").value(), std::nullopt);
  int64_t plain = add_profile("u1", std::nullopt);
  int64_t calibrated = add_profile("u1", std::nullopt, Calibration{150, -40.0f});
  set_active("u1", plain);
  EXPECT_EQ(active_profile(db_.get(), "u1").value(), std::nullopt);
  set_active("u1", calibrated);
  EXPECT_EQ(active_profile(db_.get(), "u1").value(), 150u);
  // Changes the one key inside the stored JSON, which gets past the ownership check that
  // store_prefs would make.
  exec_for_testing(db_.get(), "UPDATE prefs SET data = json_set(data, '$.activeProfile', 404)");
  EXPECT_EQ(active_profile(db_.get(), "u1").error().message, "profile not found");
}

}  // namespace
}  // namespace vq::app
