/*
 * Puts requests through the gate in front of an assistant job and checks what each one leaves in
 * the shared state. The fixture swaps the pool and the watchdog start for counters, so the checks,
 * the flags and the hand-over can be seen without a model. The later tests use closer-to-real
 * parts: the plan view over probed hardware, the pool wrapper when a job throws, and the idle
 * watchdog against a running server. The order inside a test matters, because busy, cancel and
 * activity carry over from one request to the next.
 */
#include "vq/app_core/assistant_run.h"

#include <gtest/gtest.h>

#include <future>

#include "vq/app_core/assistant_fixture_for_testing.h"

namespace vq::app {
namespace {

// The request table counts each "w " as one token, so n is the token count. At two bytes a word,
// even 4,001 words stay far below the 120,000-byte limit, and the token limit alone decides.
std::string words(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "w ";
  return s;
}

// The command checks and flags, with a stand-in for the job.
class AssistantRunTest : public ::testing::Test {
 protected:
  AssistantRunTest() {
    // The job passed in is never called. By the time it is handed over, busy must be up and an old
    // cancel must be gone, or the new job would see a stop meant for an earlier one.
    services_.run_blocking = [this](std::function<AssistantResult()>) -> std::optional<AssistantResult> {
      ++jobs_;
      EXPECT_TRUE(state_.busy.load());
      EXPECT_FALSE(state_.cancel.load());
      // An empty optional means the job ended without any result, as run_on_pool reports for a job
      // that throws.
      if (abnormal_) return std::nullopt;
      return AssistantResult(std::string("done"));
    };
    services_.start_watchdog = [this] { ++watchdogs_; };
  }
  // Folds text and error code into one string, so a table row can expect either.
  std::string run(AssistantTask task, std::string_view text, std::optional<uint32_t> ratio) {
    auto r = assistant_run(state_, services_, task, text, ratio);
    return r ? *r : std::string(assistant_error_code(r.error()));
  }

  AssistantState state_;
  AssistantRunServices services_;
  int jobs_ = 0, watchdogs_ = 0;
  bool abnormal_ = false;
};

TEST_F(AssistantRunTest, RequestChecksInOrder) {
  struct Row {
    const char* name;
    AssistantTask task;
    std::string text;
    std::optional<uint32_t> ratio;
    std::string expected;
  };
  // The first row has a bad ratio as well as blank text, so "empty" shows that the blank check
  // comes first. The 120,001-byte row has no blank in it and is a single token, so only the byte
  // limit can refuse it.
  const std::vector<Row> rows = {
      {"blank before the ratio", AssistantTask::kFit, " \n\t\n", 100, "empty"},
      {"ratio below range", AssistantTask::kFit, "x", 299, "target"},
      {"ratio above range", AssistantTask::kFit, "x", 2001, "target"},
      {"fit without ratio", AssistantTask::kFit, "x", std::nullopt, "target"},
      {"ratio for another task", AssistantTask::kSimplify, "x", 1000, "target"},
      {"ideas over 800 tokens", AssistantTask::kIdeas, words(801), std::nullopt, "too_long"},
      {"simplify over 4000 tokens", AssistantTask::kSimplify, words(4001), std::nullopt, "too_long"},
      {"over 120,000 bytes", AssistantTask::kSimplify, std::string(120'001, 'x'), std::nullopt, "too_long"},
      {"fit at 300", AssistantTask::kFit, "x", 300, "done"},
      {"fit at 2000", AssistantTask::kFit, "x", 2000, "done"},
      {"ideas of 800 tokens", AssistantTask::kIdeas, words(800), std::nullopt, "done"},
      {"simplify of 4000 tokens", AssistantTask::kSimplify, words(4000), std::nullopt, "done"},
  };
  uint64_t accepted = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Raised before every row: a refused request must leave it up, an accepted one must take it
    // down.
    state_.cancel = true;
    EXPECT_EQ(run(row.task, row.text, row.ratio), row.expected);
    if (row.expected == "done") ++accepted;
    // Refused requests change nothing; accepted ones clear cancel and count.
    EXPECT_EQ(state_.cancel.load(), row.expected != "done");
    // The state lives across rows, so activity is compared with a running total and not with 0 or
    // 1.
    EXPECT_EQ(state_.activity.load(), accepted);
    EXPECT_FALSE(state_.busy.load());
  }
  // Four rows expect "done"; a refused request never reaches run_blocking.
  EXPECT_EQ(jobs_, 4);
  EXPECT_EQ(watchdogs_, 1);  // once, after the first job
}

TEST_F(AssistantRunTest, BusyAndAbnormalEnds) {
  // Plays a job that is already running. Its cancel flag must survive the refused request, or that
  // job would miss its stop.
  state_.busy = true;
  state_.cancel = true;
  EXPECT_EQ(run(AssistantTask::kSimplify, "x", std::nullopt), "busy");
  EXPECT_TRUE(state_.cancel.load());
  EXPECT_EQ(state_.activity.load(), 0u);
  EXPECT_EQ(jobs_, 0);
  // With the flag still up, the next request would be refused before it reached the abnormal end.
  state_.busy = false;
  abnormal_ = true;
  EXPECT_EQ(run(AssistantTask::kSimplify, "x", std::nullopt), "failed");
  // If an abnormal end left busy up, every later request would be refused.
  EXPECT_FALSE(state_.busy.load());
}

TEST(AssistantPlan, ViewOfTheHardwarePlan) {
  struct Row {
    uint64_t ram;
    std::vector<GpuInfo> gpus;
    AssistantPlanView expected;
  };
  const uint64_t gib = 1ull << 30;
  // One byte under 15 GiB turns the assistant off even with a 16 GiB card. At 16 GiB only the
  // smaller model is allowed; 32 GiB also allows the larger one, but the recommendation stays the
  // same.
  const std::vector<Row> rows = {
      {15 * gib - 1, {{"Big", 16 * gib}}, {true, std::nullopt, {}, false}},
      {16 * gib, {}, {false, "gemma-4-e2b", {"gemma-4-e2b"}, false}},
      // This build's server runs on the processor: a card above the threshold is not used.
      {32 * gib, {{"Big", 8 * gib}}, {false, "gemma-4-e2b", {"gemma-4-e2b", "gemma-4-e4b"}, false}},
  };
  for (const auto& row : rows) {
    ModelsConfig config;
    config.probe_hardware = [&] { return HardwareProbe{row.gpus, row.ram}; };
    ModelsState models(std::move(config), nullptr);
    const AssistantPlanView view = assistant_plan_of(models);
    EXPECT_EQ(view.disabled, row.expected.disabled);
    EXPECT_EQ(view.recommended, row.expected.recommended);
    EXPECT_EQ(view.allowed, row.expected.allowed);
    EXPECT_EQ(view.gpu, row.expected.gpu);
  }
}

TEST(AssistantRunPool, JobThatThrowsEndsAbnormally) {
  TaskPool pool("blocking", 1);
  // The outer value() says that the job ended normally, the inner one that the assistant gave
  // text.
  EXPECT_EQ(run_on_pool(pool, [] { return AssistantResult(std::string("x")); }).value().value(), "x");
  EXPECT_FALSE(run_on_pool(pool, []() -> AssistantResult { throw std::runtime_error("boom"); }).has_value());
}

// The watchdog over a real server, with a sleep that returns at once and lets the test act between
// ticks. `on_tick(n)` runs before tick n is evaluated; the watchdog ends after `ticks` ticks.
class AssistantWatchdogTest : public AssistantFixtureForTesting {
 protected:
  void run_watchdog(int ticks, const std::function<void(int)>& on_tick) {
    int n = 0;
    watch_assistant_idle(*assistant_, [&](std::chrono::seconds d) {
      EXPECT_EQ(d, kWatchdogTick);
      // Tested before the count goes up, so the last tick is still evaluated: with 25 ticks the
      // callback sees 1 to 25 and the 26th sleep ends the loop.
      if (n == ticks) return false;
      on_tick(++n);
      return true;
    });
  }
};

TEST_F(AssistantWatchdogTest, StopsTheServerAtTheTenthIdleTick) {
  // A real job comes first, since the watchdog needs a running server to stop.
  ASSERT_TRUE(run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt));
  const int pid = server_pid();
  std::vector<int> stopped_after;
  run_watchdog(25, [&](int n) {
    // The callback runs before its tick is evaluated, so a server found gone at n was stopped at n
    // - 1. Here the count is back at zero at tick 6, ticks 7 to 16 are the ten idle ones, and the
    // stop is seen at 17.
    if (server_pid() == -1 && stopped_after.empty()) stopped_after.push_back(n - 1);
    // A request at tick 3 restarts the count; a running job at tick 6 keeps it at zero.
    if (n == 3) ++assistant_->activity;
    // Assigned on every tick, so busy is up for tick 6 alone and falls again at 7.
    assistant_->busy = n == 6;
  });
  ASSERT_EQ(stopped_after, std::vector<int>{16});
  // Signal 0 delivers nothing and only asks whether the process exists. A child that ended but was
  // not waited for would still answer, so this also shows that it was reaped.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(AssistantWatchdogTest, SkipsASlotHeldOrBroken) {
  ASSERT_TRUE(run_assistant_job(job_services(), AssistantTask::kSimplify, "Text.", std::nullopt));
  // Another thread holds the slot at the tenth tick, as a running job would.
  std::promise<void> locked, release;
  std::thread holder;
  run_watchdog(10, [&](int n) {
    if (n != 10) return;
    holder = std::thread([&] {
      auto slot = assistant_->server.lock_even_if_poisoned();
      locked.set_value();
      release.get_future().wait();
    });
    // Tick 10 must not be evaluated until the other thread really has the lock, or the watchdog
    // could get there first and stop the server.
    locked.get_future().wait();
  });
  // The holder waits for this promise, so it must be set before the join.
  release.set_value();
  holder.join();
  EXPECT_GT(server_pid(), 0);
  assistant_->server.poison_for_testing();
  // Ten idle ticks would stop a server in a sound slot; in a poisoned one it has to keep running.
  run_watchdog(10, [](int) {});
  EXPECT_GT(server_pid(), 0);
}

}  // namespace
}  // namespace vq::app
