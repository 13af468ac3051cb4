/*
 * Guards the entry to an assistant job and frees the model server when it has not been used for a
 * while. assistant_run checks the input, claims the busy flag, and hands run_assistant_job to the
 * blocking runner it was given. The watchdog loop reads the same busy flag and the activity
 * counter to tell a quiet state from a working one, and stops the server after enough quiet ticks.
 */
#include "vq/app_core/assistant_run.h"

#include <future>
#include <thread>

#include "vq/app_core/assistant_commands.h"
#include "vq/app_core/assistant_text.h"
#include "vq/base/diag.h"
#include "vq/base/thread_name.h"
#include "vq/core/text_rules.h"
#include "vq/core/words.h"

namespace vq::app {

Result<std::optional<uint32_t>> read_optional_u32_arg(const CommandArgs& args, std::string_view key) {
  return args.optional(key, json::read_integer<uint32_t>);
}

AssistantResult assistant_run(AssistantState& state, const AssistantRunServices& services, AssistantTask task,
                              std::string_view text, std::optional<uint32_t> ratio_permille) {
  if (text::trim(text).empty()) return AssistantError::kEmpty;
  if (ratio_permille && (*ratio_permille < kFitMinPermille || *ratio_permille > kFitMaxPermille))
    return AssistantError::kTarget;
  // A ratio is required for fit and refused for the other tasks.
  if ((task == AssistantTask::kFit) != ratio_permille.has_value()) return AssistantError::kTarget;
  const size_t limit = task == AssistantTask::kIdeas ? kIdeasMaxTokens : kAssistantMaxTokens;
  // The byte size is tested first, so the pieces of an oversized text are not counted.
  if (text.size() > kAssistantTextMaxBytes || count_pieces(text) > limit) return AssistantError::kTooLong;
  // The exchange tests and claims the flag in one step, so two callers cannot both pass. The
  // cancel flag is cleared only after that; clearing it earlier would let a refused call undo the
  // cancel of the running job.
  if (state.busy.exchange(true)) return AssistantError::kBusy;
  state.cancel = false;
  ++state.activity;

  // The lambda borrows this call's arguments by reference, so run_blocking must not return while
  // the job can still use them.
  auto outcome =
      services.run_blocking([&] { return run_assistant_job(services.job, task, text, ratio_permille); });
  state.busy = false;
  if (!state.watchdog_started.exchange(true) && services.start_watchdog) services.start_watchdog();
  if (!outcome) return AssistantError::kFailed;
  return std::move(*outcome);
}

// Blocks the caller until the posted job ends. A job that throws gives nullopt, the value
// assistant_run reports as kFailed.
std::optional<AssistantResult> run_on_pool(TaskPool& pool, std::function<AssistantResult()> job) {
  auto done = std::make_shared<std::promise<std::optional<AssistantResult>>>();
  auto outcome = done->get_future();
  pool.post([done, job = std::move(job)] {
    try {
      done->set_value(job());
    } catch (const std::exception& e) {
      diag::log("assistant", "{}: job failed: {}", __func__, e.what());
      done->set_value(std::nullopt);
    } catch (...) {
      done->set_value(std::nullopt);
    }
  });
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the pool dropped the task without running it
  }
}

void watch_assistant_idle(AssistantState& state, const std::function<bool(std::chrono::seconds)>& sleep) {
  uint64_t seen = state.activity.load();
  std::chrono::seconds idle{0};
  while (sleep(kWatchdogTick)) {
    // The counter reveals a job that both started and ended between two ticks, which the busy flag
    // alone would miss.
    const uint64_t now = state.activity.load();
    if (now != seen) {
      seen = now;
      idle = std::chrono::seconds(0);
    } else if (state.busy.load()) {
      idle = std::chrono::seconds(0);
    } else if (idle < kWatchdogIdleLimit) {
      // The tick that finds the limit already reached does the stopping: with a limit of three
      // ticks, the fourth quiet one stops the server.
      idle += kWatchdogTick;
    } else {
      // Only tried: a running job keeps its server, and a broken lock is left alone.
      if (auto slot = state.server.try_lock()) stop_llm_server(**slot);
      idle = std::chrono::seconds(0);
    }
  }
}

void spawn_assistant_watchdog(std::shared_ptr<AssistantState> state) {
  // The detached thread owns a share of the state, which keeps it alive. Its sleep always returns
  // true, so the loop runs until the process ends.
  std::thread([state = std::move(state)] {
    set_current_thread_name("vq-assist-idle");
    watch_assistant_idle(*state, [](std::chrono::seconds d) {
      std::this_thread::sleep_for(d);
      return true;
    });
  }).detach();
}

AssistantPlanView assistant_plan_of(ModelsState& models) {
  const AiPlan& plan = models.ai_plan();
  return AssistantPlanView{plan.not_enough_ram, plan.recommended, plan.allowed, plan.gpu.has_value()};
}

}  // namespace vq::app
