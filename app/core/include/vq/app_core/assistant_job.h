#pragma once
// The assistant job behind assistant_run: chooses an installed, verified assistant model the
// hardware plan allows, makes sure a local model server for it runs (reusing the one in the slot),
// cuts the script into parts, sends one chat per part (two for a "fit" part that misses its length),
// turns each answer back into a piece of the script and joins the pieces. Progress goes to "main" as
// "assistant-progress". Runs on the blocking pool: it waits up to 180 s for a server to start and up
// to the server's time limit for each answer, holding the server slot's lock throughout.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/assistant_instructions.h"
#include "vq/app_core/assistant_state.h"
#include "vq/app_core/assistant_task.h"
#include "vq/base/event_sink.h"
#include "vq/core/models_state.h"

namespace vq::app {

// What the job reads of the hardware plan.
struct AssistantPlanView {
  bool disabled = false;
  std::optional<std::string> recommended;
  std::vector<std::string> allowed;
  bool gpu = false;  // a graphics adapter was chosen: the model runs with it
};

struct AssistantJobServices {
  ModelsState* models = nullptr;
  AssistantState* assistant = nullptr;
  EventSink* events = nullptr;
  // The hardware plan of `models`, computed on first use.
  std::function<AssistantPlanView(ModelsState&)> plan;
  // The folder of the program's shipped resources, or a failure when it cannot be determined.
  std::function<Result<std::filesystem::path>()> resource_folder;
};

using AssistantResult = Result<std::string, AssistantError>;

// The job for one accepted request (`text` already checked by the command).
AssistantResult run_assistant_job(const AssistantJobServices& services, AssistantTask task,
                                  std::string_view text, std::optional<uint32_t> ratio_permille);

struct InstalledAssistantModel {
  std::string id;
  std::filesystem::path file;  // the model folder joined with the entry's first file
};
// The catalogue entry `id` when it is installed, its folder is known, every file verifies and it
// lists at least one file; none otherwise.
std::optional<InstalledAssistantModel> find_installed_assistant_model(ModelsState& models,
                                                                      std::string_view id);

// The length goal of a "fit" request text: kind first with target = (words × ratio + 500) / 1000
// (at least 1) and current = words; kind none without a ratio or without words.
LengthTarget fit_first_target(std::string_view text, std::optional<uint32_t> ratio_permille);
// True when an answer of `words` words is within 10 % of `target`: no retry.
bool fit_answer_stands(uint32_t target, uint64_t words);

// "assistant-progress" {loading, done, total} to "main"; failures are ignored.
void emit_assistant_progress(EventSink& events, bool loading, uint64_t done, uint64_t total);

// The folder of this program's executable, then "resources".
Result<std::filesystem::path> program_resource_folder();
// "llama/llama-server" inside the resource folder.
inline constexpr std::string_view kLlamaServerPath = "llama/llama-server";

}  // namespace vq::app
