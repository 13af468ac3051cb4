#pragma once
// The assistant command's run and the idle watchdog (assistant_wiring.h plugs the bodies in).
// assistant_run checks its request (blank, ratio, word and size limits), refuses a second job while
// one runs ("busy"), runs the assistant job on the blocking pool and answers its text or error code.
// After the first job the idle watchdog thread starts: it stops the local model server at the tenth
// 60-second tick in a row without a new request or a running job, and only ever tries the slot's lock.
// The run is called on the command frame's worker threads; the watchdog runs on its own thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "vq/app_core/assistant_job.h"
#include "vq/core/llm_client.h"
#include "vq/core/task_pool.h"

namespace vq::app {

inline constexpr size_t kAssistantTextMaxBytes = kLlmTextMaxBytes;
inline constexpr size_t kIdeasMaxTokens = 800;
inline constexpr size_t kAssistantMaxTokens = 4000;
inline constexpr std::chrono::seconds kWatchdogTick{60};
inline constexpr std::chrono::seconds kWatchdogIdleLimit{540};

struct AssistantRunServices {
  AssistantJobServices job;  // its `assistant` is the state the command runs on
  // Runs the job on the blocking pool and waits for it; none when the job ended abnormally.
  std::function<std::optional<AssistantResult>(std::function<AssistantResult()>)> run_blocking;
  // Starts the idle watchdog thread (called once, after the first job).
  std::function<void()> start_watchdog;
};

// The checks and the run of one assistant_run after its arguments were read.
AssistantResult assistant_run(AssistantState& state, const AssistantRunServices& services, AssistantTask task,
                              std::string_view text, std::optional<uint32_t> ratio_permille);

// Runs `job` on `pool` and waits for it; none when it threw.
std::optional<AssistantResult> run_on_pool(TaskPool& pool, std::function<AssistantResult()> job);

// The watchdog's body: sleeps with `sleep` (60 s per tick) and checks the state after each sleep.
// Never returns while `sleep` returns true (a test's sleep returns false to end it).
void watch_assistant_idle(AssistantState& state, const std::function<bool(std::chrono::seconds)>& sleep);
// The watchdog thread over `state`, with real sleeps; it runs until the program ends.
void spawn_assistant_watchdog(std::shared_ptr<AssistantState> state);

// The plan the hardware check made for `models`.
AssistantPlanView assistant_plan_of(ModelsState& models);

}  // namespace vq::app
