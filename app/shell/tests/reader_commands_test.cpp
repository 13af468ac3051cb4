/*
 * Calls the bodies of the reader, statistics, monitor and calibration commands directly, with no
 * router between, and compares their answers as text. The reader tests share one path: open stores
 * a script with its settings and shows a window on the fake host, the manual clock moves on, and
 * close turns the session into a row of reading_days, which is read back through SQL. Window calls
 * and emitted events are compared as lists, so their order counts as well as their content. The
 * later tests need no reading session and build their few inputs themselves.
 */
#include "vq/app_shell/reader_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "vq/app_core/library_schema.h"
#include "vq/app_core/reading_stats_for_testing.h"
#include "vq/app_core/sqlite.h"
#include "vq/app_shell/reader_window_fake.h"
#include "vq/core/guarded.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Each call gives a new in-memory database, so no rows pass from one test to the next. The
// returned pointer owns the handle, and the data goes when it closes.
SqlitePtr open_stats_database() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  SqlitePtr db(raw);
  EXPECT_TRUE(ensure_reading_days(db.get()));
  return db;
}

// Success without a value reads "null" and a failure starts with "error: ", so one string
// comparison checks both the outcome and the message.
std::string answer_text(const CommandResult& r) { return r ? r->dump() : "error: " + r.error().message; }

// Starts from the initial settings and replaces the keys named in `changes`, a JSON object. A
// known key keeps its place, since the ordered form holds insertion order, and the text stays
// comparable with what the state prints. An unknown key goes to the end, which is how a row can
// send `zoom`.
std::string settings_json(std::string_view changes = "") {
  nlohmann::ordered_json s = serialize_reader_settings(initial_reader_settings());
  if (!changes.empty()) {
    const nlohmann::ordered_json overrides = nlohmann::ordered_json::parse(changes);
    for (auto it = overrides.begin(); it != overrides.end(); ++it) s[it.key()] = it.value();
  }
  return s.dump();
}

// One reading stack: the reader state, a fake window host, a recording event sink, a manual clock
// and a library over an in-memory database with the reading_days table.
class ReaderFixture : public ::testing::Test {
 protected:
  // The services start with an empty library, filled in here. The access follows store_ and user_
  // as they change: a test that poisons the store or clears the user meets the effect in its next
  // call.
  ReaderFixture() { services_.library = access(); }

  LibraryAccess access() { return library_access_for_testing(store_, user_); }

  CommandResult run(CommandResult (*body)(ReaderServices&, const CommandArgs&), std::string_view name,
                    const std::string& args = "{}") {
    auto payload = json::parse(args);
    EXPECT_TRUE(payload) << args;
    return body(services_, CommandArgs(name, *payload));
  }
  // The script is dumped as a JSON string, so its line breaks and quotes arrive escaped; the
  // settings are JSON already and go in as they are.
  CommandResult open(const std::string& script, const std::string& settings = settings_json()) {
    return run(reader_open, "reader_open",
               R"({"script":)" + nlohmann::json(script).dump() + R"(,"settings":)" + settings + "}");
  }
  CommandResult apply(const std::string& settings) {
    return run(reader_apply, "reader_apply", R"({"settings":)" + settings + "}");
  }
  CommandResult close() { return run(reader_close, "reader_close"); }
  std::string state_text() {
    auto payload = json::parse("{}");
    return answer_text(reader_state(state_, CommandArgs("reader_state", *payload)));
  }
  // Reads through db_ without taking the store's lock. A row prints as day:words:seconds:sessions,
  // rows are parted by a space in day order, and an empty table gives an empty string.
  std::string rows() {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db_, "SELECT day, words, seconds, sessions FROM reading_days ORDER BY day", -1, &raw,
                       nullptr);
    SqliteStmtPtr st(raw);
    std::string out;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      if (!out.empty()) out += " ";
      for (int i = 0; i < 4; ++i) out += (i ? ":" : "") + std::to_string(sqlite3_column_int64(st.get(), i));
    }
    return out;
  }
  // The payload is dumped as JSON, so an event without data ends in null and a string payload
  // keeps its quotes.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : events_.emitted()) out.push_back(e.target + " " + e.event + " " + e.payload.dump());
    return out;
  }

  ReaderStateCell state_;
  FakeReaderWindowHost windows_;
  testing::RecordingEventSink events_;
  ManualClock clock_;
  FixedCalendar calendar_;
  std::optional<std::string> user_ = "u1";
  Guarded<SqlitePtr> store_{open_stats_database()};
  // Borrowed from store_, which must be declared first. The lock lasts for this initializer alone;
  // holding it longer would block the commands that use the store.
  sqlite3* db_ = store_.lock().value()->get();
  // Declared after the members it is built from, because members are initialized in declaration
  // order.
  ReaderServices services_{state_, windows_, events_, clock_, {}, calendar_};
};

std::string words(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "palabra ";
  return s;
}

// A refused open must leave no trace: the state still prints its initial text and no window
// exists. Each row starts from that same state, since none of the earlier ones changed it.
TEST_F(ReaderFixture, OpenRefusesBadInputAndStoresNothing) {
  const std::string initial = state_text();
  EXPECT_EQ(initial, R"({"script":"","settings":)" + settings_json() + "}");
  struct Row {
    const char* name;
    std::string script;
    std::string settings;
    std::string expected;
  };
  // The second row breaks two rules at once, 500,001 bytes that are all spaces, and shows that
  // emptiness is checked before size. The third has the same length with letters and gets the size
  // error.
  const Row rows[] = {
      {"only white space", " \n\t\u00a0\u3000 ", settings_json(), "error: script is empty"},
      {"emptiness first", std::string(500'001, ' '), settings_json(), "error: script is empty"},
      {"one byte too many", std::string(500'001, 'a'), settings_json(), "error: script too large"},
      {"bad settings", "hola", settings_json(R"({"width":100})"), "error: width out of range"},
      {"unknown settings key", "hola", settings_json(R"({"zoom":1})"),
       "error: invalid args `settings` for command `reader_open`: unknown field `zoom`, expected one of "
       "`mode`, "
       "`monitor`, `width`, `height`, `fontPx`, `color`, `lineWidthPct`, `highlightLine`, `scrollMode`, "
       "`lineStart`, `speedPxS`, `countdownSecs`, `timerMode`, `timerLimitMin`, `pauseOnHover`, "
       "`hideFromCapture`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer_text(open(row.script, row.settings)), row.expected);
    EXPECT_EQ(state_text(), initial);
    EXPECT_FALSE(windows_.reader_exists());
  }
  // The limit is inclusive: 500,000 bytes still open.
  EXPECT_EQ(answer_text(open(std::string(500'000, 'a'))), "null");
}

// A second open during a reading replaces the script and settings and reuses the window, but the
// session keeps its first start time and is recorded once.
TEST_F(ReaderFixture, OpenCreatesThenReloadsKeepingTheSessionStart) {
  ASSERT_EQ(answer_text(open("uno dos tres")), "null");
  auto created = windows_.created_with();
  ASSERT_TRUE(created);
  EXPECT_EQ(created->label, "reader");
  EXPECT_EQ(created->page, "index.html?view=reader");
  EXPECT_EQ(created->title, "Velmora Quilex");
  EXPECT_TRUE(created->always_on_top && created->transparent && created->resizable);
  EXPECT_TRUE(created->skip_taskbar && created->shown_when_ready);
  EXPECT_FALSE(created->decorations || created->focused);
  // Centred across the 1920 wide monitor: (1920 - 800) / 2 = 560, at the top edge. Creation
  // already carries the capture protection, so no separate protect call follows.
  EXPECT_EQ(windows_.calls(),
            (std::vector<std::string>{"create 800x220 protect=1", "size 800x220", "move 560,0"}));
  // The new window may be the one the shell kept loaded with an earlier reading.
  EXPECT_EQ(events(), (std::vector<std::string>{"reader reader-reload null"}));

  clock_.advance(std::chrono::seconds(300));
  windows_.clear_calls();
  events_.clear();
  ASSERT_EQ(answer_text(open(words(2000), settings_json(R"({"mode":"floating","hideFromCapture":false})"))),
            "null");
  // The window exists, so protection is set by its own call instead of at creation. Floating mode
  // puts the top at a third of the free height: (1080 - 220) / 3 gives 286.
  EXPECT_EQ(windows_.calls(), (std::vector<std::string>{"protect 0", "size 800x220", "move 560,286"}));
  EXPECT_EQ(events(), (std::vector<std::string>{"reader reader-reload null"}));

  clock_.advance(std::chrono::seconds(300));
  windows_.clear_calls();
  ASSERT_EQ(answer_text(close()), "null");
  EXPECT_EQ(windows_.calls(), (std::vector<std::string>{"close"}));
  EXPECT_EQ(rows(), "20000:1300:600:1");  // 600 s at 130 wpm, counted from the first open

  ASSERT_EQ(answer_text(close()), "null");  // nothing more to record or close
  EXPECT_EQ(rows(), "20000:1300:600:1");
  EXPECT_EQ(state_text().substr(0, 19), R"({"script":"palabra )");  // the script outlives the session
}

// Font, width and protection changes act on the window where it stands, so a position the user
// chose by dragging is kept; a new mode or monitor places it afresh.
TEST_F(ReaderFixture, ApplyStoresAndMovesOnlyWhenModeOrMonitorChange) {
  ASSERT_EQ(answer_text(apply(settings_json(R"({"fontPx":40})"))), "null");  // no window yet
  EXPECT_EQ(state_text(), R"({"script":"","settings":)" + settings_json(R"({"fontPx":40})") + "}");
  EXPECT_TRUE(windows_.calls().empty());

  windows_.set_monitors(
      {Monitor{"HDMI-1", {0, 0, 1920, 1080}, 1.0, 60}, Monitor{"DP-1", {1920, 0, 1280, 1024}, 1.0, 75}},
      MonitorRect{0, 0, 1920, 1080});
  ASSERT_EQ(answer_text(open("hola", settings_json(R"({"fontPx":40})"))), "null");
  struct Row {
    const char* name;
    std::string changes;
    std::vector<std::string> calls;
  };
  // The rows build on each other: each is compared with the settings the row before it left, so
  // their order matters. On the second monitor x is 1920 + (1280 - 800) / 2 = 2160, and 2060 once
  // the width is 1000; floating there gives y = (1024 - 220) / 3 = 268.
  const Row rows[] = {
      {"font only", R"({"fontPx":50})", {"protect 1", "size 800x220"}},
      {"none to a monitor", R"({"fontPx":50,"monitor":1})", {"protect 1", "size 800x220", "move 2160,0"}},
      {"same monitor, new size", R"({"fontPx":50,"monitor":1,"width":1000})", {"protect 1", "size 1000x220"}},
      {"mode",
       R"({"fontPx":50,"monitor":1,"width":1000,"mode":"floating"})",
       {"protect 1", "size 1000x220", "move 2060,268"}},
      {"monitor back to none",
       R"({"fontPx":50,"width":1000,"mode":"floating"})",
       {"protect 1", "size 1000x220", "move 460,286"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    windows_.clear_calls();
    events_.clear();
    ASSERT_EQ(answer_text(apply(settings_json(row.changes))), "null");
    EXPECT_EQ(windows_.calls(), row.calls);
    // The event carries the whole settings object, not just the keys that changed.
    EXPECT_EQ(events(), (std::vector<std::string>{"reader reader-settings " + settings_json(row.changes)}));
  }
}

// Storing comes before the window work, so an error answer does not mean the state is unchanged:
// the new script or settings are there after each failed open or apply below.
TEST_F(ReaderFixture, WindowFailuresAreReportedAfterStoring) {
  windows_.fail("create", "window could not be created");
  EXPECT_EQ(answer_text(open("uno dos")), "error: window could not be created");
  EXPECT_EQ(state_text().substr(0, 20), R"({"script":"uno dos",)");

  // The failed create left no window, so this open creates one. The list below starts with that
  // creation because the fake does not record a call that fails.
  windows_.fail("move", "move refused");
  EXPECT_EQ(answer_text(open("tres")), "error: move refused");  // created, sized, not moved
  EXPECT_EQ(windows_.calls(), (std::vector<std::string>{"create 800x220 protect=1", "size 800x220"}));

  // Protection is the first window step of an apply. Its failure stops the resize and the settings
  // event too, while the new font size is already stored.
  windows_.fail("protect", "protection refused");
  windows_.clear_calls();
  EXPECT_EQ(answer_text(apply(settings_json(R"({"fontPx":30})"))), "error: protection refused");
  EXPECT_TRUE(windows_.calls().empty());
  EXPECT_TRUE(events().empty());
  EXPECT_NE(state_text().find(R"("fontPx":30)"), std::string::npos);

  windows_.fail("close", "close refused");
  EXPECT_EQ(answer_text(close()), "error: close refused");
}

// Once following has begun, the words credited are the furthest position reached and not an
// estimate from the time: 90 s at 130 wpm would give 195, more than the script's 50 words, yet the
// row holds 30.
TEST_F(ReaderFixture, FollowedReadingCreditsFurthestAndPoisonedStateStillCloses) {
  ASSERT_EQ(answer_text(open(words(50))), "null");
  windows_.user_closes_reader();  // the session stays open until reader_close
  ASSERT_TRUE(state_.with([](ReaderState& s) {
    s.begin_following();
    // The later, lower value must not pull the position back from 30 to 12.
    s.raise_furthest(30);
    s.raise_furthest(12);
  }));
  clock_.advance(std::chrono::seconds(90));
  // From here open and state refuse to work on the poisoned lock, but close must still get through
  // it, or the reading would be lost.
  state_.poison_for_testing();
  EXPECT_EQ(answer_text(open("otra")), "error: poisoned lock: another task failed inside");
  EXPECT_EQ(state_text(), "error: poisoned lock: another task failed inside");
  EXPECT_EQ(answer_text(close()), "null");
  EXPECT_EQ(rows(), "20000:30:90:1");
}

TEST_F(ReaderFixture, StatisticsCommands) {
  auto none = json::parse("{}");
  const CommandArgs get("stats_get", *none);
  const CommandArgs reset("stats_reset", *none);

  ASSERT_EQ(answer_text(open(words(100))), "null");
  clock_.advance(std::chrono::seconds(30));
  ASSERT_EQ(answer_text(close()), "null");
  auto stats = stats_get(services_.library, calendar_, get);
  ASSERT_TRUE(stats) << stats.error().message;
  EXPECT_EQ((*stats)["sessions"], 1);
  EXPECT_EQ((*stats)["streakDays"], 1);
  // Index 13 holds the calendar's own day, 20000. The words come from the time, 30 s at 130 wpm =
  // 65, below the script's 100.
  EXPECT_EQ((*stats)["recent"][13].dump(), R"({"day":20000,"words":65,"seconds":30})");

  EXPECT_EQ(answer_text(stats_reset(services_.library, reset)), "null");
  EXPECT_EQ((*stats_get(services_.library, calendar_, get))["words"], 0);

  store_.poison_for_testing();
  EXPECT_EQ(answer_text(stats_get(services_.library, calendar_, get)),
            "error: poisoned lock: another task failed inside");
  // The store is still poisoned, yet the answer changes: the signed-in user is checked before the
  // lock is taken.
  user_.reset();
  EXPECT_EQ(answer_text(stats_get(services_.library, calendar_, get)), "error: sign_in_required");
  EXPECT_EQ(answer_text(stats_reset(services_.library, reset)), "error: sign_in_required");
}

// Names are case-sensitive, and a refused one has no effect: neither an event nor a restart. Of
// the accepted names here, restart also calls the follow hook.
TEST(ReaderCommandTest, NamesRestartAndStop) {
  struct Row {
    std::string name;
    bool with_follow;
    std::string expected;
    int restarts;
    std::vector<std::string> events;
  };
  const Row rows[] = {
      {"restart", true, "null", 1, {"reader reader-command \"restart\""}},
      {"restart", false, "null", 0, {"reader reader-command \"restart\""}},
      {"toggle", true, "null", 0, {"reader reader-command \"toggle\""}},
      {"Toggle", true, "error: unknown command", 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::RecordingEventSink sink;
    int restarts = 0;
    std::function<void()> restart;
    // Otherwise the function stays empty, as when nothing follows the reading; the command must
    // then skip the call and still send its event.
    if (row.with_follow) restart = [&] { ++restarts; };
    auto payload = json::parse(R"({"name":")" + row.name + R"("})");
    EXPECT_EQ(answer_text(reader_command(sink, restart, CommandArgs("reader_command", *payload))),
              row.expected);
    EXPECT_EQ(restarts, row.restarts);
    std::vector<std::string> sent;
    for (const auto& e : sink.emitted()) sent.push_back(e.target + " " + e.event + " " + e.payload.dump());
    EXPECT_EQ(sent, row.events);
  }

  testing::RecordingEventSink sink;
  auto none = json::parse("{}");
  EXPECT_EQ(answer_text(reader_request_stop(sink, CommandArgs("reader_request_stop", *none))), "null");
  ASSERT_EQ(sink.emitted().size(), 1u);
  EXPECT_EQ(sink.emitted()[0].target + " " + sink.emitted()[0].event + " " + sink.emitted()[0].payload.dump(),
            "main shortcut \"stop\"");
}

// The answer is null whether or not the line is written, so standard error is what tells the cases
// apart.
TEST(ReaderReportTest, WritesOnlyWellFormedLinesWithTheSwitchOn) {
  const std::string full = "frames=180 hz=60 median_ms=16.6 p95_ms=17.9 max_ms=33.1 late=0";
  // "frames=" is 7 bytes, and 7 + 505 = 512, the longest line accepted.
  std::string exactly_512 = "frames=" + std::string(505, '1');
  struct Row {
    const char* name;
    const char* diag;
    std::string line;
    bool written;
  };
  const Row rows[] = {
      {"timing line", "1", full, true},
      {"negative and several points", "1", "drift=-1.2.3", true},
      {"exactly 512 bytes", "1", exactly_512, true},
      {"513 bytes", "1", exactly_512 + "1", false},
      {"two spaces", "1", "a=1  b=2", false},
      {"leading space", "1", " a=1", false},
      {"trailing space", "1", "a=1 ", false},
      {"empty value", "1", "a=", false},
      {"empty key", "1", "=1", false},
      {"upper-case key", "1", "Hz=60", false},
      {"exponent", "1", "hz=6e1", false},
      {"no equals sign", "1", "hz", false},
      {"empty line", "1", "", false},
      {"switch is true", "true", full, false},
      {"switch is 01", "01", full, false},
      {"switch unset", nullptr, full, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.diag) {
      setenv("VELMORA_QUILEX_DIAG", row.diag, 1);
    } else {
      unsetenv("VELMORA_QUILEX_DIAG");
    }
    auto payload = json::parse(R"({"line":)" + nlohmann::json(row.line).dump() + "}");
    CaptureStderr();
    EXPECT_EQ(answer_text(reader_report(CommandArgs("reader_report", *payload))), "null");
    EXPECT_EQ(GetCapturedStderr(), row.written ? "[reader] " + row.line + "\n" : "");
  }
  // The environment belongs to the whole process, so the switch must not stay on for later tests.
  unsetenv("VELMORA_QUILEX_DIAG");
}

// The primary monitor is the one whose rectangle equals the separately reported primary rectangle,
// here the second. A missing name is listed as an empty string and a refresh rate of 0 as null.
TEST(MonitorsCommandTest, ListsMonitorsAndReportsFailures) {
  FakeReaderWindowHost host;
  host.set_monitors(
      {Monitor{"HDMI-1", {0, 0, 1920, 1080}, 1.0, 60}, Monitor{std::nullopt, {1920, 0, 1280, 1024}, 2.0, 0}},
      MonitorRect{1920, 0, 1280, 1024});
  auto none = json::parse("{}");
  const CommandArgs args("monitors", *none);
  EXPECT_EQ(
      answer_text(monitors(host, args)),
      R"([{"index":0,"name":"HDMI-1","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":false,)"
      R"("refreshHz":60},{"index":1,"name":"","x":1920,"y":0,"width":1280,"height":1024,"scale":2.0,)"
      R"("primary":true,"refreshHz":null}])");
  // Without a primary rectangle the first monitor is marked instead, and the list is still
  // answered. Failing to list the monitors, further down, fails the whole command.
  host.fail("primary", "no primary");
  EXPECT_NE(answer_text(monitors(host, args))
                .find(R"("index":0,"name":"HDMI-1","x":0,"y":0,"width":1920,)"
                      R"("height":1080,"scale":1.0,"primary":true)"),
            std::string::npos);
  host.fail("monitors", "display unavailable");
  EXPECT_EQ(answer_text(monitors(host, args)), "error: display unavailable");
}

TEST(CalibrationResultCommandTest, ArgumentsAndAnswers) {
  const std::string reader = settings_json();
  struct Row {
    std::string args;
    std::string expected;
  };
  // 20 words in 6000 ms are 200 wpm. The rows at 9 words and at 2999 ms fall under the minimum
  // reading; 30 words in exactly 3000 ms pass it and fail on the rate, 600 wpm.
  const Row rows[] = {
      {R"({"words":20,"millis":6000,"noiseDbfs":-45,"reader":)" + reader + "}",
       R"({"calibration":{"wpm":200,"noiseDbfs":-45.0},"speedPxS":10,"fontPx":22,"sensitivity":46})"},
      {R"({"words":9,"millis":6000,"noiseDbfs":-45,"reader":)" + reader + "}", "error: reading too short"},
      {R"({"words":20,"millis":2999,"noiseDbfs":-45,"reader":)" + reader + "}", "error: reading too short"},
      {R"({"words":30,"millis":3000,"noiseDbfs":-45,"reader":)" + reader + "}", "error: wpm out of range"},
      {R"({"words":20,"millis":6000,"noiseDbfs":3,"reader":)" + reader + "}",
       "error: noise_dbfs out of range"},
      {R"({"words":20,"millis":6000,"noiseDbfs":-45,"reader":)" + settings_json(R"({"height":10})") + "}",
       "error: height out of range"},
      {R"({"words":-1,"millis":6000,"noiseDbfs":-45,"reader":)" + reader + "}",
       "error: invalid args `words` for command `calibration_result`: "},
      {R"({"words":20,"noiseDbfs":-45,"reader":)" + reader + "}",
       "error: invalid args `millis` for command `calibration_result`: command calibration_result missing "
       "required key millis"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    auto payload = json::parse(row.args);
    ASSERT_TRUE(payload);
    const std::string got = answer_text(calibration_result(CommandArgs("calibration_result", *payload)));
    // Compares just the leading part, so a row may leave out the end of a long message, as the one
    // with -1 words does.
    EXPECT_EQ(got.substr(0, row.expected.size()), row.expected);
  }
}

}  // namespace
}  // namespace vq::app
