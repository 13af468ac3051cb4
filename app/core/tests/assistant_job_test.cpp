/*
 * Runs whole assistant jobs against a real server process and checks the resulting script, the
 * progress steps and the error codes. A job picks a model from the plan, starts the server or
 * reuses the running one, sends the script part by part and puts the answers back between the
 * pieces it keeps. The fixture's plan, event list and assistant state carry over from one job to
 * the next inside a test, so the order of steps matters there. The expected scripts contain "Ready
 * now." wherever a model's answer was used. The last two tests cover the length rule and the error
 * codes without a server.
 */
#include "vq/app_core/assistant_job.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "vq/app_core/assistant_fixture_for_testing.h"

namespace vq::app {
namespace {

class AssistantJobTest : public AssistantFixtureForTesting {};

TEST_F(AssistantJobTest, StartsOnceReusesAndRestartsADeadServer) {
  // Three headings make three parts. Progress then has one loading step and a step before each
  // part, with done running from 0 to 2; there is no closing step for 3 of 3.
  const std::string script = "# One\nFirst part.\n# Two\nSecond part.\n# Three\nThird part.\n";
  auto first = run_assistant_job(job_services(), AssistantTask::kIdeas, script, std::nullopt);
  ASSERT_TRUE(first) << assistant_error_code(first.error());
  EXPECT_EQ(*first, "# One\nReady now.\n\n# Two\nReady now.\n\n# Three\nReady now.\n");
  EXPECT_EQ(progress(), (std::vector<nlohmann::ordered_json>{step(true, 0, 1), step(false, 0, 3),
                                                             step(false, 1, 3), step(false, 2, 3)}));
  // Kept to tell later whether the same process is still serving.
  const int pid = server_pid();
  ASSERT_GT(pid, 0);

  // Same model: the running server is reused and no loading step is sent.
  events_.clear();
  auto second =
      run_assistant_job(job_services(), AssistantTask::kSimplify, "  Hard words here.\n\n", std::nullopt);
  ASSERT_TRUE(second);
  // The answer replaces only the words: the leading spaces and the trailing blank line of the part
  // are put back around it.
  EXPECT_EQ(*second, "  Ready now.\n\n");
  EXPECT_EQ(progress(), std::vector<nlohmann::ordered_json>{step(false, 0, 1)});
  EXPECT_EQ(server_pid(), pid);

  // Its process died since: a new one is started.
  ::kill(pid, SIGKILL);
  // The signal takes effect some time after kill returns. Without this wait the next job could
  // still find the server running and try to reuse it.
  while (assistant_->server.lock_even_if_poisoned()->server->running()) {
  }
  events_.clear();
  ASSERT_TRUE(run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt));
  // The loading step is back, which shows that a start took place and not a reuse.
  EXPECT_EQ(progress().front(), step(true, 0, 1));
  EXPECT_NE(server_pid(), pid);
}

TEST_F(AssistantJobTest, AnswersBecomePiecesOfTheScript) {
  struct Row {
    const char* name;
    AssistantTask task;
    std::string text;
    // Wanted length in thousandths of the current one, so 500 asks for half; tasks other than kFit
    // pass none.
    std::optional<uint32_t> ratio;
    std::string expected;
  };
  const std::vector<Row> rows = {
      // The heading line stays; the body is the model's.
      {"fit", AssistantTask::kFit, "# Intro\n\nSome words to cut down.\n", 500, "# Intro\n\nReady now.\n"},
      // The model's words are not used for marks: the part comes back as written.
      {"marks", AssistantTask::kMarks, "\nHello, my friends.\n", std::nullopt, "\nHello, my friends.\n"},
      // A heading part keeps its marks and line break; the body part is the model's.
      {"translation", AssistantTask::kToSpanish, "## Intro\nBody text", std::nullopt,
       "## Ready now.\nReady now."},
      // Blank lines before the first paragraph are a part of their own, given back once.
      {"blank first part", AssistantTask::kSimplify, "\n\nHard words.\n", std::nullopt, "\n\nReady now.\n"},
      {"marks blank first part", AssistantTask::kMarks, "\n\n\tHello.\n", std::nullopt, "\n\n\tHello.\n"},
      // A part that is only a heading makes no request.
      {"ideas heading only", AssistantTask::kIdeas, "# Title\n", std::nullopt, "# Title\n"},
  };
  // The jobs share one fixture, so a row must not depend on a fresh server.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto result = run_assistant_job(job_services(), row.task, row.text, row.ratio);
    ASSERT_TRUE(result) << assistant_error_code(result.error());
    EXPECT_EQ(*result, row.expected);
  }
}

// The steps build on one another: each changes only part of the plan, and the server left by one
// job is what the next one finds.
TEST_F(AssistantJobTest, ModelAndEngineFailures) {
  // The recommended model missing: the first installed allowed one is used.
  plan_.recommended = "gemma-4-e4b";
  ASSERT_TRUE(run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt));
  // Remembered to show that the refused jobs below do not touch this process.
  const int pid = server_pid();

  // Nothing allowed is installed: "no_model", and the running server is left alone.
  plan_.recommended.reset();
  plan_.allowed = {"gemma-4-e4b"};
  auto none = run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(assistant_error_code(none.error()), "no_model");
  EXPECT_EQ(server_pid(), pid);

  // The plan still allows only a model that is not installed, so this also shows that disabled is
  // reported ahead of no_model.
  plan_.disabled = true;
  auto disabled = run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(assistant_error_code(disabled.error()), "disabled");
  plan_.disabled = false;

  // Another model whose file the server cannot load: the old server is stopped, the start fails.
  install_second_model();
  // The plan still allows only gemma-4-e4b, which the line above has just installed, so the job
  // now gets past the model choice and fails at starting the server.
  auto broken = run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_EQ(assistant_error_code(broken.error()), "engine");
  // The old process was stopped before the new start was tried, so after the failure none is left.
  EXPECT_EQ(server_pid(), -1);

  auto services = job_services();
  // Points the lookup at a folder that has no engine in it. Only this copy of the services
  // changes; the fixture's own stay as they were.
  services.resource_folder = [this]() -> Result<std::filesystem::path> { return dir_; };
  // Goes back to the model that worked at first, so that the failure can only come from the engine
  // lookup.
  plan_.allowed = {"gemma-4-e2b"};
  auto no_engine = run_assistant_job(services, AssistantTask::kSimplify, "Text.", std::nullopt);
  ASSERT_FALSE(no_engine);
  EXPECT_EQ(assistant_error_code(no_engine.error()), "no_engine");
  // A folder that cannot be determined at all is reported just like one without the engine.
  services.resource_folder = []() -> Result<std::filesystem::path> { return Error("unknown"); };
  EXPECT_EQ(assistant_error_code(
                run_assistant_job(services, AssistantTask::kSimplify, "Text.", std::nullopt).error()),
            "no_engine");
}

// Cancels when the progress step of part `at` goes out.
class CancellingSink final : public EventSink {
 public:
  // Keeps a reference, so the state must outlive the sink.
  CancellingSink(AssistantState& state, uint64_t at) : state_(state), at_(at) {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json& payload) override {
    // The loading step also carries done 0. Without the first condition, at_ = 0 would cancel
    // while the model is loading and not at the first part.
    if (!payload["loading"].get<bool>() && payload["done"].get<uint64_t>() == at_) state_.cancel = true;
  }
  void emit_all(std::string_view, const nlohmann::ordered_json&) override {}

 private:
  AssistantState& state_;
  uint64_t at_;
};

TEST_F(AssistantJobTest, CancelIsSeenBeforeTheNextPartAndAfterTheLast) {
  const std::string script = "# A\nOne.\n# B\nTwo.\n";
  // Two parts send steps with done 0 and 1. Cancelling at 0 is noticed before the second part;
  // cancelling at 1 is noticed only after the last answer, and even then the finished script is
  // not returned.
  for (uint64_t at : {0u, 1u}) {
    SCOPED_TRACE(at);
    // The previous round left the flag set, which would end this one before its step is reached.
    assistant_->cancel = false;
    CancellingSink sink(*assistant_, at);
    auto services = job_services();
    // The job gets a plain pointer, so the sink has to live until the call returns.
    services.events = &sink;
    auto result = run_assistant_job(services, AssistantTask::kIdeas, script, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(assistant_error_code(result.error()), "canceled");
  }
}

TEST(AssistantFitTarget, TargetAndRetryRule) {
  std::string words900;
  for (int i = 0; i < 900; ++i) words900 += "word ";
  // 900 words at 500 per mille give a target of 450.
  const LengthTarget t = fit_first_target(words900, 500);
  EXPECT_EQ(t, (LengthTarget{LengthKind::kFirst, 0, 450, 900}));
  // An answer stands when it is within a tenth of the target, both ends included: 450 allows 45
  // either way, so 405 and 495 pass and one word further does not.
  EXPECT_TRUE(fit_answer_stands(450, 405));
  EXPECT_TRUE(fit_answer_stands(450, 495));
  EXPECT_FALSE(fit_answer_stands(450, 404));
  EXPECT_FALSE(fit_answer_stands(450, 496));
  // 300 per mille of one word is 0.3, which is raised to 1 so that the model is not asked for an
  // empty text.
  EXPECT_EQ(fit_first_target("one", 300).target, 1u);  // never 0
  EXPECT_EQ(fit_first_target("one", std::nullopt).kind, LengthKind::kNone);
  // Without real words there is nothing to scale, so a given ratio is dropped and no length goal
  // is set.
  EXPECT_EQ(fit_first_target(" -- ", 500).kind, LengthKind::kNone);
}

TEST(AssistantErrors, CodesAreDistinctAndChatErrorsMapOntoThem) {
  // A set drops duplicates, so its size would fall below the expected count if two errors shared a
  // code. Adding an error means raising that number.
  std::set<std::string_view> codes(kAssistantErrorCodes.begin(), kAssistantErrorCodes.end());
  EXPECT_EQ(codes.size(), 12u);
  EXPECT_EQ(assistant_error_code(AssistantError::kFailed), "failed");
  // Several chat errors share a code on purpose: a failed start and a server that is not ready are
  // both engine, and the ones without a code of their own become failed.
  const std::vector<std::pair<LlmError, std::string_view>> map = {{LlmError::kInvalidInput, "too_long"},
                                                                  {LlmError::kStartFailed, "engine"},
                                                                  {LlmError::kNotReady, "engine"},
                                                                  {LlmError::kTimeout, "timeout"},
                                                                  {LlmError::kIo, "failed"},
                                                                  {LlmError::kRejected, "failed"},
                                                                  {LlmError::kBadReply, "failed"},
                                                                  {LlmError::kTruncated, "truncated"}};
  for (const auto& [error, code] : map) EXPECT_EQ(assistant_error_code(assistant_error_of(error)), code);
}

}  // namespace
}  // namespace vq::app
