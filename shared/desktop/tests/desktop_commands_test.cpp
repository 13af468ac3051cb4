/*
 * Checks how desktop commands are dispatched and what several of them answer. An Invoke goes to
 * the table, which runs its body at once or hands a task to a spawner, and the result comes back
 * through the reply callback. The tests keep spawned tasks in queues and run them by hand, so they
 * can tell what was answered before and after a task ran. State registries and hooks supply what
 * the commands act on. Compile-time checks on state keys and a comparison of two update key checks
 * come first.
 */
#include "vq/desktop/desktop_commands.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "vq/core/encoding.h"
#include "vq/desktop/service_states.h"
#include "vq/desktop/state_keys.h"
#include "vq/desktop/update/minisign.h"
#include "vq/platform/fake_autostart.h"

namespace vq::desktop {
namespace {

// A state is named only through its key: a name given as text, misspelt or not, does not compile.
template <class Registry>
concept NamesStatesByText = requires(Registry& r) {
  r.template get<int>(std::string_view("AccountState"));
}
|| requires(Registry& r, std::shared_ptr<int> s) { r.manage(std::string_view("AccountState"), s); };
// The concept holds if either form compiles, so its negation proves that both reading and
// registering a state by text are rejected.
static_assert(!NamesStatesByText<StateRegistry>);
// This positive check gives the next one its meaning: the two-argument constructor exists, and it
// is the text in place of the key that rules the other form out.
static_assert(std::is_constructible_v<StateSpec, std::string_view, StateKey<int>>);
static_assert(!std::is_constructible_v<StateSpec, std::string_view, std::string_view>);

// The same rows go through the updater's parser and through update_key_passes, so a key cannot
// enable updates in one and be refused by the other.
TEST(UpdateKeyTest, OnlyAMinisignKeyFileEnablesUpdates) {
  std::string key = "Ed";
  // A well-formed key is 42 bytes: the two letters, then 8 and 32 more. The short key below has
  // the same start but only 12 bytes.
  key += std::string(8, '\x01') + std::string(32, '\x02');
  const std::string file =
      "untrusted comment: minisign public key 0101010101010101\n" + base64_encode(key) + "\n";
  const std::string good = base64_encode(file);
  std::string short_key = "Ed" + std::string(10, '\x01');
  struct Row {
    std::string text;
    bool passes;
  };
  // The key is encoded twice, once as a line of the file and once with the whole file. The third
  // row puts "-", which is outside the standard base64 alphabet, in place of one character. The
  // last row shows that a file with the key line alone is accepted.
  const Row rows[] = {
      {good, true},
      {"", false},
      {good.substr(0, 10) + "-" + good.substr(11), false},
      {base64_encode("untrusted comment: x\n" + base64_encode(short_key) + "\n"), false},
      {base64_encode("no key line"), false},
      // Two lines: the first must be the comment line, as the updater reads it.
      {base64_encode("comment: x\n" + base64_encode(key) + "\n"), false},
      {base64_encode(base64_encode(key) + "\n"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(update::parse_minisign_public_key(row.text).has_value(), row.passes) << "the updater's reading";
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(update_key_passes(row.text), row.passes);
  }
  // The flag alone picks the starting status: disabled without a usable key, idle with one.
  EXPECT_EQ(UpdateState(false).data.lock().value()->status, update::UpdateStatus::disabled());
  EXPECT_EQ(UpdateState(true).data.lock().value()->status, update::UpdateStatus::idle());
}

TEST(CommandTableTest, SequenceTasksRunOnTheirSequenceInArrivalOrder) {
  std::deque<std::function<void()>> pool;
  std::map<std::string, std::deque<std::function<void()>>, std::less<>> sequences;
  std::vector<std::string> made;
  // Builds the same four commands for both halves of the test, so only the sequence maker differs.
  // Three of them name the "store" sequence, and "fetch" names none.
  auto table_with = [&](SequenceMaker maker) {
    CommandTable table(
        {{"save", RunMode::kTask, {}, {}, "store"},
         {"list", RunMode::kTask, {}, {}, "store"},
         {"fetch", RunMode::kTask, {}, {}},
         {"peek", RunMode::kInline, {}, {}, "store"}},
        [&](std::function<void()> task) { pool.push_back(std::move(task)); }, maker);
    // Each body answers with its own name, so the list of answers is also the order in which the
    // bodies ran. The captured pointers are to string literals and stay valid after the loop.
    for (const char* name : {"save", "list", "fetch", "peek"}) {
      EXPECT_TRUE(table.set_body(name, [name](const CommandCall&) -> CommandResult { return name; }));
    }
    return table;
  };
  std::vector<std::string> answers;
  auto send = [&](const CommandTable& table, const char* name) {
    Invoke invoke;
    invoke.command = name;
    invoke.reply = [&](const CommandResult& r) { answers.push_back(r.value().get<std::string>()); };
    EXPECT_TRUE(table.handle(std::move(invoke)));
  };

  // One spawner per sequence name, made once.
  CommandTable table = table_with([&](std::string_view name) -> TaskSpawner {
    made.emplace_back(name);
    // The name is copied into the spawner, because a view need not outlive the call that passed
    // it.
    return [&sequences, key = std::string(name)](std::function<void()> task) {
      sequences[key].push_back(std::move(task));
    };
  });
  // Three commands name "store", yet the maker ran once, so they share one queue and keep their
  // order in it.
  EXPECT_EQ(made, std::vector<std::string>{"store"});
  for (const char* name : {"save", "fetch", "list", "peek"}) send(table, name);
  // An inline arm answers at once whatever its sequence; the others wait for their runner.
  EXPECT_EQ(answers, std::vector<std::string>{"peek"});
  ASSERT_EQ(pool.size(), 1u);
  ASSERT_EQ(sequences["store"].size(), 2u);
  // The store queue is drained before the pool. That is why "list" answers ahead of "fetch",
  // although "fetch" was sent first.
  for (auto& task : sequences["store"]) task();
  pool.front()();
  EXPECT_EQ(answers, (std::vector<std::string>{"peek", "save", "list", "fetch"}));

  // Without sequences every task goes to the pool.
  pool.clear();
  answers.clear();
  // With a null maker the sequence names are ignored and both tasks land in the pool, so the table
  // works without sequences but gives no order between them.
  CommandTable plain = table_with(nullptr);
  for (const char* name : {"save", "list"}) send(plain, name);
  EXPECT_EQ(pool.size(), 2u);
}

TEST(DesktopCommandsTest, TaskArmsAnswerFromTheirTask) {
  std::deque<std::function<void()>> queued;
  auto table =
      make_desktop_commands([&](std::function<void()> task) { queued.push_back(std::move(task)); }, {});
  auto states = std::make_shared<StateRegistry>();
  // The value is a plain int under the account state's name. That is enough here, as both calls
  // that keep their own bodies fail on their arguments.
  states->manage(StateKey<int>{"AccountState"}, std::make_shared<int>(0));
  std::optional<CommandResult> answer;
  Invoke invoke;
  invoke.command = "account_email_send";
  invoke.states = states;
  invoke.reply = [&](const CommandResult& r) { answer = r; };
  // True means that the command was found and taken on, not that it worked: this call has no email
  // and is still accepted.
  ASSERT_TRUE(table.handle(std::move(invoke)));
  // The argument failure arrives only when the task runs.
  EXPECT_FALSE(answer.has_value());
  ASSERT_EQ(queued.size(), 1u);
  queued.front()();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->error().message,
            "invalid args `email` for command `account_email_send`: command account_email_send missing "
            "required key "
            "email");

  // A body that throws answers once and does not take the caller down.
  ASSERT_TRUE(table.set_body("account_status",
                             [](const CommandCall&) -> CommandResult { throw std::runtime_error("x"); }));
  Invoke status;
  status.command = "account_status";
  status.states = states;
  // Answers are counted because a second reply after the exception would otherwise go unnoticed.
  int answers = 0;
  status.reply = [&](const CommandResult& r) {
    ++answers;
    EXPECT_FALSE(r.has_value());
  };
  EXPECT_TRUE(table.handle(std::move(status)));
  // No queued task was run since handle, so account_status answers inside the call, and so does
  // its exception.
  EXPECT_EQ(answers, 1);

  Invoke bytes;
  bytes.command = "account_start_google";
  // A bytes payload has no keys to look up, so the error text differs from that of a missing key.
  // The variable still holds the email failure from before, so the comparison also proves that a
  // new answer arrived.
  bytes.bytes_payload = true;
  bytes.states = states;
  bytes.reply = [&](const CommandResult& r) { answer = r; };
  ASSERT_TRUE(table.handle(std::move(bytes)));
  EXPECT_EQ(answer->error().message,
            "invalid args `browser` for command `account_start_google`: command account_start_google "
            "expected a value "
            "for key browser but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace vq::desktop

namespace vq::desktop {
namespace {

// Runs an inline arm from the main window and answers its reply.
CommandResult call_inline(const CommandTable& table, std::shared_ptr<StateRegistry> states, std::string name,
                          std::string_view payload) {
  std::optional<CommandResult> answer;
  Invoke invoke;
  invoke.command = std::move(name);
  // The parse result is used unchecked, so callers must pass valid JSON.
  invoke.payload = *json::parse(payload);
  invoke.window_label = "main";
  invoke.states = std::move(states);
  invoke.reply = [&](const CommandResult& r) { answer = r; };
  EXPECT_TRUE(table.handle(std::move(invoke)));
  // Valid only for commands that answer inside handle. A task command would leave the answer empty
  // here, and its later reply would write to a local that is gone.
  return *answer;
}

// A consents save queues behind the other writer of the consents file instead of taking a worker
// to wait on the lock.
TEST(DesktopCommandsTest, PrivacySaveQueuesOnTheConsentsSequence) {
  std::deque<std::function<void()>> workers;
  std::map<std::string, std::deque<std::function<void()>>> sequences;
  auto table =
      make_desktop_commands([&](std::function<void()> task) { workers.push_back(std::move(task)); }, {},
                            [&](std::string_view name) -> TaskSpawner {
                              return [&sequences, name = std::string(name)](std::function<void()> task) {
                                sequences[name].push_back(std::move(task));
                              };
                            });
  auto states = std::make_shared<StateRegistry>();
  Invoke invoke;
  invoke.command = "privacy_save";
  invoke.states = states;
  invoke.reply = [](const CommandResult&) {};
  // The call carries no arguments and is queued all the same. Its task is never run, so only the
  // choice of queue is tested.
  ASSERT_TRUE(table.handle(std::move(invoke)));
  // The save must sit in the "consents" queue and leave the general workers free.
  EXPECT_TRUE(workers.empty());
  EXPECT_EQ(sequences["consents"].size(), 1u);
}

TEST(DesktopCommandsTest, NoticeLinksAndSnapLayouts) {
  std::vector<std::string> opened;
  // Three values matter: in front, not in front, and empty for unknown. The hook reads the
  // variable by reference, so assigning to it changes the next answer.
  std::optional<bool> focused = false;
  DesktopHooks hooks;
  hooks.open_link = [&](const std::string& url) -> Result<void> {
    opened.push_back(url);
    return ok();
  };
  hooks.window_focused = [&](std::string_view) { return focused; };
  // The null spawner is enough because the commands called on this table answer inline.
  auto table = make_desktop_commands(nullptr, hooks);
  auto states = std::make_shared<StateRegistry>();
  auto notices = std::make_shared<NoticesState>();
  states->manage(states::kNotices, notices);
  auto call = [&](std::string name, std::string_view payload) {
    return call_inline(table, states, std::move(name), payload);
  };
  EXPECT_EQ(call("notices_open_link", R"({"id": "n1"})").error().message, "unknown notice");
  // A notice without a link gets the same refusal as an id that is not in the list, so n1 fails
  // both before and after it is added.
  notices->notices.lock().value()->push_back({"n1", "info", "t", "b", std::nullopt, ""});
  notices->notices.lock().value()->push_back({"n2", "info", "t", "b", "https://velmora.app/n2", ""});
  EXPECT_EQ(call("notices_open_link", R"({"id": "n1"})").error().message, "unknown notice");
  EXPECT_TRUE(call("notices_open_link", R"({"id": "n2"})"));
  // One entry proves that the two refused calls never reached the link hook.
  EXPECT_EQ(opened, std::vector<std::string>{"https://velmora.app/n2"});

  EXPECT_EQ(call("window_snap_layouts", "{}").error().message, "window not in front");
  // An unknown focus state counts as not in front.
  focused = std::nullopt;
  EXPECT_EQ(call("window_snap_layouts", "{}").error().message, "window not in front");
  focused = true;
  // The focus check has passed now. No hook for the layouts was set, so the command reports them
  // as unavailable.
  EXPECT_EQ(call("window_snap_layouts", "{}").error().message, "snap layouts unavailable");
}

// The rows share one fake whose state carries over, so they only make sense in the order given.
TEST(DesktopCommandsTest, AutostartAnswersTheStateReadBack) {
  auto autostart = std::make_shared<platform::FakeAutostart>();
  DesktopHooks hooks;
  hooks.autostart = autostart;
  auto table = make_desktop_commands(nullptr, hooks);
  auto states = std::make_shared<StateRegistry>();
  auto call = [&](std::string name, std::string_view payload) {
    return call_inline(table, states, std::move(name), payload);
  };
  // Turns either outcome into one string, with a prefix that keeps an error apart from a value.
  auto text = [](const CommandResult& r) { return r ? r->dump() : "error: " + r.error().message; };
  struct Row {
    std::string command, payload, fail_op, expected;
  };
  // A set answers with the state read afterwards. If disable fails, the entry stays on and the
  // next get says true. If disable works and only the read fails, the answer is an error although
  // the entry is off, as the following get shows.
  const Row rows[] = {
      {"autostart_get", "{}", "", "false"},
      {"autostart_set", R"({"enabled": true})", "", "true"},
      {"autostart_get", "{}", "", "true"},
      {"autostart_get", "{}", "is_enabled", "error: cannot read entry"},
      // A failed change is not read back.
      {"autostart_set", R"({"enabled": false})", "disable", "error: cannot read entry"},
      {"autostart_get", "{}", "", "true"},
      // The change went through but the read-back failed: the read-back's text is the answer.
      {"autostart_set", R"({"enabled": false})", "is_enabled", "error: cannot read entry"},
      {"autostart_get", "{}", "", "false"},
      {"autostart_set", "{}", "",
       "error: invalid args `enabled` for command `autostart_set`: command autostart_set missing required "
       "key "
       "enabled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.payload + " " + row.fail_op);
    // The failure is armed just before the call and used up by it, so the next row sees a working
    // fake again.
    if (!row.fail_op.empty()) autostart->fail_next(row.fail_op, "cannot read entry");
    EXPECT_EQ(text(call(row.command, row.payload)), row.expected);
  }

  // Without an autostart hook the command still exists and answers with an error.
  auto bare = make_desktop_commands(nullptr, {});
  EXPECT_EQ(call_inline(bare, states, "autostart_get", "{}").error().message, "start at login unavailable");
}

}  // namespace
}  // namespace vq::desktop
