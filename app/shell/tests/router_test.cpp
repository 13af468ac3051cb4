/*
 * Follows a page call through the router: the window's permission is checked first, then the
 * desktop or application table that has the name takes it, and its arguments and states are
 * checked before a body runs. RouterTest builds both real tables but wires few bodies, so "Command
 * ... not found" mostly shows that a call passed the checks and found no body. Tasks run inline,
 * which puts the answer in place when the dispatch returns. Other tests read the command specs and
 * permissions directly, and a counting operator new for the whole program shows that an unmatched
 * name allocates nothing.
 */
#include "vq/app_shell/router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "routed_commands_for_testing.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/proposal_wiring.h"
#include "vq/app_shell/reader_commands.h"
#include "vq/app_shell/reader_wiring.h"
#include "vq/desktop/desktop_commands.h"
#include "vq/desktop/startup_status.h"
#include "vq/testing/recording_event_sink.h"

namespace {

// Allocations through operator new on each thread, so a test can hold a path to none.
thread_local size_t t_allocations = 0;

// The count only grows, so a caller reads it before and after a step and takes the difference. It
// is kept per thread, so work on other threads does not disturb the result.
size_t allocations_on_this_thread() { return t_allocations; }

}  // namespace

// The whole test program's operator new, counted. Kept out of line, so the compiler never pairs an
// inlined free with a new it sees. Every plain form is replaced, the nothrow and array ones too: a
// memory checker's own form would otherwise hand out what one of these frees (the standard
// library's temporary buffers use the nothrow new).
[[gnu::noinline]] void* operator new(std::size_t size) {
  // Counted before the attempt, so a failed allocation counts too. A size of 0 asks malloc for one
  // byte, because malloc(0) may return null and this operator must not.
  ++t_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Reports failure by returning null instead of throwing, as callers of the nothrow form expect.
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
// The array forms forward to the single ones and do not count by themselves, so one request adds
// one.
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
// All these forms end in free, the partner of the malloc above; the size and the tag are not
// needed. A form left out could hand malloc's memory to another allocator.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vq::app {
namespace {

using desktop::Invoke;
using desktop::StateRegistry;

// States the commands ask for by name. The fixture registers a plain int under each, enough for
// the check that a state is managed; a body that used its real type could not run on them.
const char* const kAllStates[] = {"AudioState",     "FollowState",  "ReaderState",  "ModelsState",
                                  "DocumentsState", "Library",      "Registered",   "AssistantState",
                                  "AccountState",   "PrivacyState", "NoticesState", "UpdateState"};

// Every name the router takes with the first key it requires (empty: none), in table order. That
// the tables hold what the page sends is bridge_contract_test's to check.
std::vector<std::pair<std::string, std::string>> first_required_keys() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& row : routed_commands_for_testing()) {
    // Takes the first argument in declared order that is not optional, because with an empty
    // payload that is the key the error text names.
    auto required =
        std::find_if(row.args.begin(), row.args.end(), [](const auto& arg) { return !arg.optional; });
    // Copied into strings, since the rows are gone when the loop ends.
    out.emplace_back(row.name, required == row.args.end() ? "" : std::string(required->key));
  }
  return out;
}

// Bodies this handler runs itself, which answer instead of "Command {} not found".
const std::set<std::string> kBuiltIn = {"startup_status", "startup_start_over", "reader_request_stop",
                                        "autostart_get", "window_snap_layouts"};

// Both tables stand beside the router as members and are declared before it, because it is built
// from them.
class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : desktop_(desktop::make_desktop_commands(run_now, desktop::DesktopHooks{})),
        app_(make_app_commands(run_now)),
        router_(desktop_, app_) {
    // Wired after the router was built and still found by it: the router reads the table at the
    // time of the call, so a test may also set a body later.
    wire_reader_signal_commands(app_, events_, [this] { ++restarts_; });
    wire_proposal_commands(app_);
    for (const char* name : kAllStates)
      all_states_->manage(desktop::StateKey<int>{name}, std::make_shared<int>(0));
    // The real type, unlike the placeholders above: the startup commands run here, and the
    // damaged-database test reads the recorded problem from it.
    all_states_->manage(states::kStartup, std::make_shared<desktop::StartupState>());
  }

  // Runs the task at once on the calling thread. Run modes and sequences therefore have no effect
  // in this fixture; the specs tests check them as data.
  static void run_now(std::function<void()> task) { task(); }

  // The answer of one page call; none when nothing answered.
  std::optional<CommandResult> call(std::string name, std::string_view payload = "{}",
                                    std::string window = "main",
                                    std::shared_ptr<StateRegistry> states = nullptr) {
    std::optional<CommandResult> answer;
    Invoke invoke;
    invoke.command = std::move(name);
    // The payload must be valid JSON; the parse result is used without a check.
    invoke.payload = *json::parse(payload);
    invoke.window_label = std::move(window);
    invoke.states = states ? states : all_states_;
    // The reply writes to a local by reference, which works because the inline tasks finish before
    // this function returns.
    invoke.reply = [&answer](const CommandResult& r) {
      EXPECT_FALSE(answer.has_value()) << "answered twice";
      answer = r;
    };
    router_.dispatch_page_call(std::move(invoke));
    return answer;
  }

  // Also gives text for the two cases that are not failures, in angle brackets, so that an
  // unexpected success or a missing answer shows up in the comparison instead of crashing it.
  static std::string failure(const std::optional<CommandResult>& r) {
    if (!r) return "<no answer>";
    if (r->has_value()) return "<success " + r->value().dump() + ">";
    return r->error().message;
  }

  testing::RecordingEventSink events_;
  int restarts_ = 0;
  std::shared_ptr<StateRegistry> all_states_ = std::make_shared<StateRegistry>();
  desktop::CommandTable desktop_;
  desktop::CommandTable app_;
  Router router_;
};

// Walks the whole table, so a new command is covered without a change here. One with a required
// key must name that key; one without a key or a body reaches "not found"; the built-in ones
// answer by themselves and are left out of that check.
TEST_F(RouterTest, EveryNameAnswersTheFrameTextForAMissingKey) {
  for (const auto& [name, key] : first_required_keys()) {
    SCOPED_TRACE(name);
    // The window that may call it: main for all but the four reader-only and about-only names.
    std::string window = window_allows("main", name)     ? "main"
                         : window_allows("reader", name) ? "reader"
                                                         : "about";
    ASSERT_TRUE(window_allows(window, name));
    auto answer = call(name, "{}", window);
    if (!key.empty()) {
      EXPECT_EQ(failure(answer), "invalid args `" + key + "` for command `" + name + "`: command " + name +
                                     " missing required key " + key);
    } else if (!kBuiltIn.count(name)) {
      EXPECT_EQ(failure(answer), "Command " + name + " not found");
    }
    // A payload that is not an object reads as a missing key too.
    if (!key.empty()) {
      EXPECT_EQ(failure(call(name, "[]", window)), "invalid args `" + key + "` for command `" + name +
                                                       "`: command " + name + " missing required key " + key);
    }
  }
}

// Each error names the argument, the command and what was expected, and comes from the frame
// before the body. An accepted call to an unwired command therefore ends in "not found", which is
// how the null `lang` and null `scriptId` are shown to be allowed.
TEST_F(RouterTest, ValuesOfTheWrongTypeGetTheReadersText) {
  struct Row {
    const char* name;
    const char* payload;
    const char* expected;
  };
  // 4294967296 is 2^32, one more than a u32 can hold. In the first proposal_resolve row both
  // `decisions` and `unit` are wrong, and the error for `decisions` comes first; the last row
  // leaves `unit` out and reaches its wired body, which answers the accepted text.
  const Row rows[] = {
      {"script_get", R"({"id": 1.5})",
       "invalid args `id` for command `script_get`: invalid type: floating point `1.5`, expected i64"},
      {"script_get", R"({"id": null})",
       "invalid args `id` for command `script_get`: invalid type: null, expected i64"},
      {"assistant_run", R"({"task": "fit", "text": "x", "ratioPermille": -1})",
       "invalid args `ratioPermille` for command `assistant_run`: invalid value: integer `-1`, expected u32"},
      {"calibration_result", R"({"words": 20, "millis": 6000, "noiseDbfs": "loud", "reader": {}})",
       "invalid args `noiseDbfs` for command `calibration_result`: invalid type: string \"loud\", expected "
       "f32"},
      {"calibration_result", R"({"words": -20, "millis": 6000, "noiseDbfs": -45, "reader": {}})",
       "invalid args `words` for command `calibration_result`: invalid value: integer `-20`, expected u64"},
      {"calibration_result", R"({"words": 20, "millis": 4294967296, "noiseDbfs": -45, "reader": {}})",
       "invalid args `millis` for command `calibration_result`: invalid value: integer `4294967296`, "
       "expected u32"},
      // An integer is a number: the frame passes it on to the (missing) body.
      {"calibration_result", R"({"words": 20, "millis": 6000, "noiseDbfs": -45, "reader": {}})",
       "Command calibration_result not found"},
      {"script_create", R"({"title": 5, "body": ""})",
       "invalid args `title` for command `script_create`: invalid type: integer `5`, expected a string"},
      {"rehearsal_set_enabled", R"({"enabled": "yes"})",
       "invalid args `enabled` for command `rehearsal_set_enabled`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"script_set_lang", R"({"id": 1, "lang": "fr"})",
       "invalid args `lang` for command `script_set_lang`: unknown variant `fr`, expected `es` or `en`"},
      {"script_set_lang", R"({"id": 1, "lang": null})", "Command script_set_lang not found"},
      {"profiles_seed", R"({"names": ["a", "b"]})",
       "invalid args `names` for command `profiles_seed`: invalid length 2, expected an array of length 3"},
      {"reader_apply", R"({"settings": "wide"})",
       "invalid args `settings` for command `reader_apply`: invalid type: string \"wide\", expected struct "
       "ReaderSettings"},
      {"proposal_compare", R"({"original": "a", "proposed": "b", "unit": "char"})",
       "invalid args `unit` for command `proposal_compare`: unknown variant `char`, expected `word` or "
       "`line`"},
      {"follow_start", R"({"modelId": "parakeet-v3", "scriptId": null})", "Command follow_start not found"},
      {"proposal_resolve",
       R"({"original": "a", "proposed": "b", "decisions": [{"kind": "keep"}], "unit": 1})",
       "invalid args `decisions` for command `proposal_resolve`: unknown variant `keep`, expected one of "
       "`accept`, `discard`, `edit`"},
      {"proposal_resolve", R"({"original": "a", "proposed": "b", "decisions": [{"kind": "accept"}]})",
       "<success \"b\">"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.payload);
    EXPECT_EQ(failure(call(row.name, row.payload)), row.expected);
  }
}

// No command waits for a file, the database or the sound server on the thread that delivers page
// calls: each runs in the sequence of its data, so calls on the same data keep their order.
TEST(AppCommandSpecsTest, FileAndDatabaseCommandsRunInTheirSequence) {
  for (const auto& spec : app_command_specs()) {
    SCOPED_TRACE(std::string(spec.name));
    bool library = false;
    bool audio = false;
    // A spec may name several states, so the flags gather over the whole list. Documents share the
    // library's sequence, which keeps work on both in one order.
    for (const auto& state : spec.states) {
      library = library || state.state == "Library" || state.state == "DocumentsState";
      audio = audio || state.state == "AudioState";
    }
    if (spec.name == "documents_choose") continue;  // waits for the folder picker, below
    // Tested before audio: a command that names both kinds of state is held to the library's
    // sequence.
    if (library) {
      EXPECT_EQ(spec.run, desktop::RunMode::kTask);
      EXPECT_EQ(spec.sequence, "library");
    } else if (audio && spec.name.starts_with("audio_")) {
      // Applies to names with the audio_ prefix; other commands may name the audio state without
      // running in its sequence.
      EXPECT_EQ(spec.sequence, "audio");
    }
  }
  // Bodies that reach their data without naming its state (notify_show reads the preferences).
  const std::pair<std::string_view, std::string_view> sequences[] = {{"model_list", "models"},
                                                                     {"model_remove", "models"},
                                                                     {"ai_plan", "models"},
                                                                     {"notify_show", "library"}};
  for (const auto& [name, sequence] : sequences) {
    SCOPED_TRACE(std::string(name));
    auto specs = app_command_specs();
    auto it = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == name; });
    ASSERT_NE(it, specs.end());
    EXPECT_EQ(it->run, desktop::RunMode::kTask);
    EXPECT_EQ(it->sequence, sequence);
  }
  // Transfers and assistant jobs last minutes, the folder picker waits for the user: each gets a
  // thread of its own, never a worker.
  for (std::string_view name : {"model_download", "assistant_run", "documents_choose"}) {
    SCOPED_TRACE(std::string(name));
    auto specs = app_command_specs();
    auto it = std::find_if(specs.begin(), specs.end(), [&](const auto& s) { return s.name == name; });
    // Stops here if the name has left the table, because the next line reads through the iterator.
    ASSERT_NE(it, specs.end());
    EXPECT_EQ(it->sequence, "long");
  }
}

// A window's set mixes application commands with plugin operations, so the helper keeps the names
// with the "plugin:" prefix. For reader and about the exact sets are compared, and an added
// operation fails the test; for main, the count and one member.
TEST(WindowPermissionsTest, EachWindowGetsOnlyItsTitleBarOperations) {
  const auto permissions = window_permissions();
  const auto ops = [&](const std::string& label) {
    std::set<std::string> out;
    for (const auto& name : permissions.at(label))
      if (name.starts_with("plugin:")) out.insert(name);
    return out;
  };
  EXPECT_EQ(ops("reader"), (std::set<std::string>{"plugin:window|ready", "plugin:window|start_dragging"}));
  EXPECT_EQ(ops("about"), (std::set<std::string>{"plugin:app|version", "plugin:window|close",
                                                 "plugin:window|ready", "plugin:window|start_dragging"}));
  EXPECT_EQ(ops("main").size(), 10u);
  EXPECT_TRUE(ops("main").contains("plugin:window|ready"));
  EXPECT_TRUE(permissions.at("reader").contains("reader_state"));
  EXPECT_FALSE(permissions.at("about").contains("reader_state"));
}

// The names are matched exactly: a trailing space, one changed letter or an empty name is refused,
// and so is an unknown window label, even for a command that the other windows may call.
TEST_F(RouterTest, PermissionsAndMissingStates) {
  struct Row {
    const char* window;
    const char* name;
    bool allowed;
  };
  const Row rows[] = {
      {"main", "reader_report", false},
      {"main", "about_route", false},
      {"main", "reader_command", true},
      {"main", "prefs_set", true},
      {"reader", "stats_get", false},
      {"reader", "prefs_set", false},
      {"reader", "reader_command", true},
      {"about", "prefs_get", true},
      {"about", "prefs_set", false},
      {"about", "update_status", true},
      {"main", "ai_plan ", false},
      {"main", "prefs_gex", false},
      {"main", "", false},
      {"other", "prefs_get", false},
      {"main", "plugin:event|listen", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.window) + " " + row.name);
    EXPECT_EQ(window_allows(row.window, row.name), row.allowed);
    // Refused rows are also sent through the router, where the permission text must come before
    // any other error. Allowed rows are not sent, since some would need arguments.
    if (!row.allowed) {
      EXPECT_EQ(failure(call(row.name, "{}", row.window)),
                "Command " + std::string(row.name) + " not allowed by ACL");
    }
  }
  // No body is wired for scripts_list, yet the answer is about the missing state and not "not
  // found": the states are looked up before the body.
  auto empty = std::make_shared<StateRegistry>();
  EXPECT_EQ(failure(call("scripts_list", "{}", "main", empty)),
            "state not managed for field `library` on command `scripts_list`. You must call `.manage()` "
            "before using "
            "this command");
  EXPECT_EQ(
      failure(call("startup_status", "{}", "main", empty)),
      "state not managed for field `state` on command `startup_status`. You must call `.manage()` before "
      "using this command");
}

// Checks that a name reaches its own handler by looking at what the handler does: the window the
// event goes to, its payload and the restart count.
TEST_F(RouterTest, RoutingReachesTheRightHandler) {
  // Same length as window_snap_layouts: it must reach the application handler and answer there.
  EXPECT_TRUE(call("reader_request_stop", "{}", "reader")->has_value());
  ASSERT_EQ(events_.emitted().size(), 1u);
  EXPECT_EQ(events_.emitted()[0].target, "main");
  EXPECT_EQ(events_.emitted()[0].event, "shortcut");
  EXPECT_EQ(events_.emitted()[0].payload, "stop");
  // Cleared so that the later checks see just the events of reader_command, first none and then
  // one.
  events_.clear();

  Invoke names_only;
  names_only.states = all_states_;
  for (const char* name : {"", "abcdef", "prefs_gex", "ai_plan ", "a_name_of_22_bytes_xyz"}) {
    names_only.command = name;
    // The invoke is handed over as movable, but it is taken only on a match. The loop relies on
    // this when it reads the name afterwards and uses the same object again.
    EXPECT_FALSE(router_.invoke_router(std::move(names_only))) << name;
    EXPECT_EQ(names_only.command, name) << "a name no arm took leaves the invoke as it was";
  }

  EXPECT_EQ(failure(call("reader_command", R"({"name": "Toggle"})")), "unknown command");
  EXPECT_TRUE(events_.emitted().empty());
  EXPECT_TRUE(call("reader_command", R"({"name": "restart"})")->has_value());
  // The refused "Toggle" above added nothing, so the count is exactly 1.
  EXPECT_EQ(restarts_, 1);
  ASSERT_EQ(events_.emitted().size(), 1u);
  EXPECT_EQ(events_.emitted()[0].target, "reader");
  EXPECT_EQ(events_.emitted()[0].payload, "restart");
}

// Routing decides before anything is allocated: a name that no arm has costs nothing, even with
// the reply and the states a page call carries.
TEST_F(RouterTest, NothingIsAllocatedBeforeAMatch) {
  Invoke invoke;
  invoke.states = all_states_;
  invoke.reply = [](const CommandResult&) {};
  for (const char* name :
       {"", "abcdef", "prefs_gex", "ai_plan ", "account_statux", "a_name_of_22_bytes_xyz"}) {
    // Set before the first reading, because storing a longer name may itself allocate.
    invoke.command = name;
    const size_t before = allocations_on_this_thread();
    const bool taken = router_.invoke_router(std::move(invoke));
    const size_t allocated = allocations_on_this_thread() - before;
    // The checks wait until both counts are read, since the test library may allocate while it
    // evaluates them.
    EXPECT_FALSE(taken) << name;
    EXPECT_EQ(allocated, 0u) << name;
    ASSERT_TRUE(invoke.reply) << "a name no arm took leaves the reply where it was";
  }
}

// Once an application arm has the name, a damaged database still answers "data_locked", and
// every later database failure then answers the same; other failures pass unchanged.
TEST_F(RouterTest, DamagedDatabaseAnswersDataLocked) {
  // The body captures this text by reference, so each row changes what the same body fails with.
  std::string failure_text = "database error (9)";
  ASSERT_TRUE(app_.set_body("stats_get", [&](const desktop::CommandCall&) -> CommandResult {
    return Error(ErrorCode::kFailed, failure_text);
  }));
  // The order matters: a failure that is not the database's comes first, then error 9, then error
  // 5 once the damage is known, and last another plain failure, which must still pass unchanged.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"sign_in_required", "sign_in_required"},
      {"database error (9)", "data_locked"},
      {"database error (5)", "data_locked"},
      {"no such profile", "no such profile"},
  };
  for (const auto& [text, answer] : rows) {
    failure_text = text;
    EXPECT_EQ(failure(call("stats_get")), answer) << text;
  }
  // The damage is also kept in the startup state, beyond the single answer, where later calls can
  // find it.
  auto startup = all_states_->get(states::kStartup);
  EXPECT_EQ(startup->current_problem(), std::optional<std::string>("data_locked"));
}

// A name no arm takes is answered from the invoke itself: the reply is never copied on the way.
TEST(RouterNoArmTest, AnswersNotFoundWithoutCopyingTheReply) {
  // Counts its copies through a pointer, because the callable disappears inside the reply's
  // function object and could not be asked afterwards. Moves are not counted; they are the way the
  // reply is meant to travel.
  struct CountedReply {
    int* copies;
    std::optional<CommandResult>* answer;
    CountedReply(int* c, std::optional<CommandResult>* a) : copies(c), answer(a) {}
    CountedReply(const CountedReply& other) : copies(other.copies), answer(other.answer) { ++*copies; }
    CountedReply(CountedReply&&) noexcept = default;
    void operator()(const CommandResult& r) const { *answer = r; }
  };
  // The desktop table has its real names and the application table has none. The main window may
  // call scripts_list, so the call passes the permission check and then finds no arm.
  const desktop::CommandTable desktop_table(desktop::desktop_command_specs(), nullptr);
  const desktop::CommandTable no_arms({}, nullptr);
  const Router router(desktop_table, no_arms);
  int copies = 0;
  std::optional<CommandResult> answer;
  Invoke invoke;
  invoke.command = "scripts_list";
  invoke.window_label = "main";
  invoke.reply = CountedReply(&copies, &answer);
  // Storing the callable in the reply may copy it, so counting starts after that.
  copies = 0;
  router.dispatch_page_call(std::move(invoke));
  ASSERT_TRUE(answer.has_value());
  ASSERT_FALSE(answer->has_value());
  EXPECT_EQ(answer->error().message, "Command scripts_list not found");
  EXPECT_EQ(copies, 0);
}

// Tests the rule by itself, without the command or the environment switch. A value is not parsed
// as a number: digits, points and a minus sign are enough, so 1.2.3 passes and 6e1 does not.
TEST(ReaderReportTest, LineRules) {
  struct Row {
    std::string line;
    bool valid;
  };
  std::string long_ok = "a=1";
  while (long_ok.size() + 4 <= 512) long_ok += " b=2";
  // The loop stops at 3 + 127 * 4 = 511 bytes, where another pair would pass the limit, and one
  // added digit makes 512. Appending to the last value keeps the line well formed, so the longer
  // row fails on its length alone.
  long_ok += std::string(512 - long_ok.size(), '0');
  const Row rows[] = {
      {"frames=180 hz=60.0 median_ms=16.6 p95_ms=17.1 max_ms=33.4 late=0", true},
      {"a=-1 b=1.2.3", true},
      {long_ok, true},
      {long_ok + "1", false},
      {"", false},
      {"a=1  b=2", false},
      {" a=1", false},
      {"a=1 ", false},
      {"=1", false},
      {"a=", false},
      {"A=1", false},
      {"a=6e1", false},
      {"p95_ms=1", true},
      {"a-b=1", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(reader_report_line_ok(row.line), row.valid);
  }
}

}  // namespace
}  // namespace vq::app
