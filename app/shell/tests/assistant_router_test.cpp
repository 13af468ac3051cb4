// The assistant through the shell, over the real job and server: its commands through the router,
// and the exit handler stopping its server.
#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "vq/app_core/assistant_fixture_for_testing.h"
#include "vq/app_shell/app_commands.h"
#include "vq/app_shell/app_states.h"
#include "vq/app_shell/assistant_wiring.h"
#include "vq/app_shell/router.h"
#include "vq/app_shell/run_events.h"
#include "vq/desktop/desktop_commands.h"

namespace vq::app {
namespace {

using desktop::Invoke;

// assistant_run and assistant_cancel through the router, over the real job and server.
class AssistantRouterTest : public AssistantFixtureForTesting {
 protected:
  void SetUp() override {
    AssistantFixtureForTesting::SetUp();
    // A skip in the base SetUp() returns from that function alone, so it has to be checked here
    // before anything is wired.
    if (IsSkipped()) return;
    states_->manage(states::kAssistant, assistant_);
    states_->manage(states::kModels, models_);
    AssistantWiring wiring;
    wiring.events = &sink_;
    wiring.blocking = &blocking_;
    // Counts the requests for a watchdog and starts none.
    wiring.start_watchdog = [this](std::shared_ptr<AssistantState>) { ++watchdogs_; };
    wire_assistant_commands(app_, std::move(wiring));
  }
  void TearDown() override {
    // The pool's tasks use the fixture's state, so they must have ended before the base class
    // takes it down.
    workers_.join();
    AssistantFixtureForTesting::TearDown();
  }

  // Starts one page call from "main"; the future holds its answer.
  std::future<CommandResult> call(std::string name, std::string_view payload) {
    // A promise can't be copied, but a std::function needs a copyable callable, so the reply holds
    // it through a shared pointer. That also keeps it alive after this function returns.
    auto answer = std::make_shared<std::promise<CommandResult>>();
    auto future = answer->get_future();
    Invoke invoke;
    invoke.command = std::move(name);
    invoke.payload = *json::parse(payload);
    invoke.window_label = "main";
    invoke.states = states_;
    invoke.reply = [answer](const CommandResult& r) { answer->set_value(r); };
    router_.dispatch_page_call(std::move(invoke));
    return future;
  }
  // Waits for the reply. A success is dumped as JSON, so a string keeps its quotes and an empty
  // answer reads null; an error gives its bare message. The two can thus be told apart in one
  // comparison.
  static std::string text_of(std::future<CommandResult> f) {
    auto r = f.get();
    return r ? r->dump() : r.error().message;
  }

  // Forwards to the recording sink and cancels through the router when part `cancel_at` starts.
  class Sink final : public EventSink {
   public:
    explicit Sink(AssistantRouterTest& test) : test_(test) {}
    void emit_to(std::string_view label, std::string_view event,
                 const nlohmann::ordered_json& payload) override {
      test_.events_.emit_to(label, event, payload);
      if (test_.cancel_at_ && !payload["loading"].get<bool>() &&
          payload["done"].get<uint64_t>() == *test_.cancel_at_) {
        // Waits for the cancel's answer inside the emit, so the job can't move on before the flag
        // is set.
        EXPECT_EQ(text_of(test_.call("assistant_cancel", "{}")), "null");
      }
    }
    void emit_all(std::string_view event, const nlohmann::ordered_json& payload) override {
      test_.events_.emit_all(event, payload);
    }

   private:
    AssistantRouterTest& test_;
  };

  // Two threads, so that a cancel or a second run can be answered even while an earlier call holds
  // one.
  TaskPool workers_{"worker", 2};
  TaskPool blocking_{"blocking", 1};
  Sink sink_{*this};
  std::optional<uint64_t> cancel_at_;
  int watchdogs_ = 0;
  std::shared_ptr<desktop::StateRegistry> states_ = std::make_shared<desktop::StateRegistry>();
  desktop::CommandTable desktop_ = desktop::make_desktop_commands(
      [this](std::function<void()> task) { workers_.post(std::move(task)); }, desktop::DesktopHooks{});
  desktop::CommandTable app_ =
      make_app_commands([this](std::function<void()> task) { workers_.post(std::move(task)); });
  Router router_{desktop_, app_};
};

TEST_F(AssistantRouterTest, RunsATaskEndToEnd) {
  EXPECT_EQ(
      text_of(call("assistant_run", R"({"task":"simplify","text":"Some hard words.","ratioPermille":null})")),
      "\"Ready now.\"");
  // A text without headings is one part: one step for loading and one for the part, both at 0 of
  // 1. No step announces 1 of 1.
  EXPECT_EQ(progress(), (std::vector<nlohmann::ordered_json>{step(true, 0, 1), step(false, 0, 1)}));
  EXPECT_EQ(assistant_->activity.load(), 1u);
  EXPECT_FALSE(assistant_->busy.load());
  EXPECT_EQ(watchdogs_, 1);
}

TEST_F(AssistantRouterTest, SecondRunWhileOneRunsIsBusy) {
  // Declared outside the block because its answer can't come until the slot is released at the
  // block's end; waiting for it inside would hang.
  std::future<CommandResult> first;
  {
    // The job waits for the slot the test holds, after the command has marked itself busy.
    auto held = assistant_->server.lock_even_if_poisoned();
    first = call("assistant_run", R"({"task":"simplify","text":"One.","ratioPermille":null})");
    while (!assistant_->busy.load()) std::this_thread::yield();
    // Sent once busy is seen, since otherwise this call might be the one that gets to run. It is
    // refused without waiting for the slot.
    EXPECT_EQ(text_of(call("assistant_run", R"({"task":"simplify","text":"Two.","ratioPermille":null})")),
              "busy");
    EXPECT_EQ(assistant_->activity.load(), 1u);
  }
  EXPECT_EQ(text_of(std::move(first)), "\"Ready now.\"");
}

TEST_F(AssistantRouterTest, CancelBetweenParts) {
  // The cancel goes out when one part is done and the second starts. The last step is therefore 1
  // of 3, and the third part is never announced.
  cancel_at_ = 1;
  EXPECT_EQ(
      text_of(call("assistant_run", R"({"task":"ideas","text":"# A\nOne.\n# B\nTwo.\n# C\nThree.\n"})")),
      "canceled");
  const auto steps = progress();
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), step(false, 1, 3));
  // The next run clears the flag and runs normally.
  cancel_at_.reset();
  EXPECT_EQ(text_of(call("assistant_run", R"({"task":"ideas","text":"# A\nOne.\n"})")),
            "\"# A\\nReady now.\\n\"");
}

// Argument errors come before the checks on the text and the target. Where a row ends in a colon,
// the rest of the message is left open, hence the prefix comparison. 4294967296 is 2^32, one more
// than 32 unsigned bits hold, and a text of white space counts as empty even with a ratio given.
TEST_F(AssistantRouterTest, ArgumentFailuresInOrder) {
  struct Row {
    const char* payload;
    std::string expected;
  };
  const std::string prefix = "invalid args `";
  const std::vector<Row> rows = {
      {R"({"text":"x"})",
       prefix + "task` for command `assistant_run`: command assistant_run missing required key task"},
      {R"({"task":"Ideas","text":"x"})", prefix + "task` for command `assistant_run`: "},
      {R"({"task":"rewrite","text":"x"})", prefix + "task` for command `assistant_run`: "},
      {R"({"task":"ideas"})",
       prefix + "text` for command `assistant_run`: command assistant_run missing required key text"},
      {R"({"task":"fit","text":"x","ratioPermille":-1})",
       prefix + "ratioPermille` for command `assistant_run`: "},
      {R"({"task":"fit","text":"x","ratioPermille":1.5})",
       prefix + "ratioPermille` for command `assistant_run`: "},
      {R"({"task":"fit","text":"x","ratioPermille":4294967296})",
       prefix + "ratioPermille` for command `assistant_run`: "},
      {R"({"task":"fit","text":" \n","ratioPermille":500})", "empty"},
      {R"({"task":"fit","text":"x","ratioPermille":null})", "target"},
      {R"({"task":"fit","text":"x"})", "target"},
      {R"({"task":"simplify","text":"x","ratioPermille":1000})", "target"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.payload);
    const std::string answer = text_of(call("assistant_run", row.payload));
    EXPECT_TRUE(answer.starts_with(row.expected)) << answer;
  }
  // None of the refused calls got as far as the job: no activity was counted and no server
  // started.
  EXPECT_EQ(assistant_->activity.load(), 0u);
  EXPECT_EQ(server_pid(), -1);
}

// The plain fixture without pools or router, as the job runs directly on the test's thread.
class AssistantJobTest : public AssistantFixtureForTesting {};

TEST_F(AssistantJobTest, ExitHandlerStopsTheServer) {
  ASSERT_TRUE(run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt));
  // Read before the exit, because the slot no longer knows the process afterwards. A finished job
  // leaves its server running, so there is one to stop.
  const int pid = server_pid();
  desktop::StateRegistry states;
  states.manage(states::kAssistant, assistant_);
  RunEventContext context;
  context.states = &states;
  context.stop_llm_server = [](ServerSlot& slot) { stop_llm_server(slot); };
  on_run_event(context, RunEvent::kExit);
  EXPECT_EQ(server_pid(), -1);
  // Signal 0 sends nothing and just asks whether the process exists. An ended but unreaped child
  // would still be found, so a failure here means that it was also waited for.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace vq::app
