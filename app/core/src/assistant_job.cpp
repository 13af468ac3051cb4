/*
 * Runs one assistant job from choosing a model to the finished text. run_assistant_job takes the
 * first installed model the plan offers, reuses or starts a server for it, and cuts the text into
 * parts. For each part request_of decides what is sent, answer_of asks the model, and assemble
 * puts the answer back between the white space and headings of the source. The server slot stays
 * locked from the server check until the job returns, so nobody else can stop or replace the
 * server in between. The cancel flag is read between requests, while the ending flag travels with
 * the endpoint.
 */
#include "vq/app_core/assistant_job.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

#include "vq/app_core/assistant_instructions.h"
#include "vq/app_core/assistant_text.h"
#include "vq/app_core/reading_marks.h"
#include "vq/core/events.h"
#include "vq/core/model_catalog.h"
#include "vq/core/model_verify.h"
#include "vq/core/text_rules.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

// The white space around the text of `s`; a part of white space only is all leading, so putting
// leading, text and trailing together gives it back once.
std::string_view leading_white_space(std::string_view s) {
  return s.substr(0, s.size() - text::trim_start(s).size());
}
std::string_view trailing_white_space(std::string_view s) {
  // The start is trimmed first, so a part of white space only leaves nothing here and its white
  // space is not counted a second time as trailing.
  const std::string_view rest = text::trim_start(s);
  return rest.substr(text::trim_end(rest).size());
}

std::string_view strip_hashes(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return s;
}

// The heading text a translation sends for a heading part: trimmed, leading '#' removed, trimmed.
std::string_view heading_text(std::string_view part) { return text::trim(strip_hashes(text::trim(part))); }

bool is_translation(AssistantTask task) {
  return task == AssistantTask::kToSpanish || task == AssistantTask::kToEnglish;
}

// The first non-blank line of the answer without its leading '#' marks.
std::optional<std::string> translated_heading(std::string_view answer) {
  size_t start = 0;
  // An empty answer still gets one pass: the line is blank, end equals the size, and the loop
  // breaks to nullopt. The same break handles an answer that ends with a line feed.
  while (start <= answer.size()) {
    const size_t end = std::min(answer.find('\n', start), answer.size());
    const std::string_view line = text::trim(answer.substr(start, end - start));
    if (!line.empty()) return std::string(text::trim(strip_hashes(line)));
    if (end == answer.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

// One part's request text and, for ideas and fit, the heading line split off before it.
struct PartRequest {
  // This and text are views into the part given to request_of, so that string must stay alive and
  // unchanged until assemble has run.
  std::string_view heading;  // with its line feed; empty when none
  bool has_heading = false;
  std::string_view text;
  bool heading_part = false;  // a translation's heading part
};

// Decides what the model sees. Ideas and fit hold the heading line back so that assemble can put
// it in front again unchanged; a translation sends the bare heading text, because the heading
// itself has to be translated. For the other cases the whole part is sent.
PartRequest request_of(AssistantTask task, std::string_view part) {
  PartRequest r;
  r.text = part;
  if (task == AssistantTask::kIdeas || task == AssistantTask::kFit) {
    const HeadingSplit split = split_heading_line(part);
    if (split.heading) {
      r.heading = *split.heading;
      r.has_heading = true;
    }
    r.text = split.rest;
  } else if (is_translation(task) && text::trim_start(part).starts_with('#')) {
    r.heading_part = true;
    r.text = heading_text(part);
  }
  return r;
}

// Asks the model for one request text; for fit with a ratio, checks the length and retries once.
Result<std::string, LlmError> answer_of(const LlmEndpoint& server, AssistantTask task, std::string_view text,
                                        std::optional<uint32_t> ratio) {
  const LengthTarget length = fit_first_target(text, ratio);
  auto first = chat_completion(server, build_prompt(task, text, length), text,
                               max_tokens_for_task(task, text, length.kind, length.target));
  if (!first) return first.error();
  // Without a usable ratio the target keeps its default kind, and the first answer is taken
  // whatever its length.
  if (length.kind != LengthKind::kFirst) return std::move(*first);
  // Words are counted on the cleaned output, since that is the text the job will keep, while the
  // raw answer is what gets returned.
  if (fit_answer_stands(length.target, split_words(clean_model_output(*first)).size()))
    return std::move(*first);
  // The retry is planned from the wanted length, the source length and the first answer. There is
  // no third attempt: the closer of the two answers wins, even if it still misses the target.
  const LengthTarget retry = fit_retry_plan(length.target, length.current, *first);
  auto second = chat_completion(server, build_prompt(task, text, retry), text,
                                max_tokens_for_task(task, text, retry.kind, retry.target));
  if (!second) return second.error();
  return pick_closer_attempt(length.target, std::move(*first), std::move(*second));
}

// Builds the output for one part. An empty answer falls back to the source text for ideas,
// headings and the plain case, so a part is not lost when the model returns nothing or was never
// asked.
std::string assemble(AssistantTask task, std::string_view part, const PartRequest& r,
                     const std::string& answer) {
  std::string out;
  if (task == AssistantTask::kIdeas) {
    const std::string_view body = answer.empty() ? text::trim(r.text) : std::string_view(answer);
    // Ideas get uniform spacing instead of the source's own: part "# Plan\nbuy milk\n" with answer
    // "- milk" becomes "# Plan\n- milk\n\n". A heading with no body gives just the heading and a
    // blank line.
    if (r.has_heading) {
      out.append(text::trim_end(r.heading)).append("\n");
      if (!body.empty()) out.append(body).append("\n");
      out.append("\n");
    } else {
      out.append(body).append("\n\n");
    }
    return out;
  }
  if (task == AssistantTask::kMarks) {
    out.append(leading_white_space(part));
    out.append(carry_reading_marks(text::trim(part), answer));
    out.append(trailing_white_space(part));
    return out;
  }
  if (r.heading_part) {
    const std::string heading = translated_heading(answer).value_or(std::string(r.text));
    out = std::string(part);
    // Only the heading text is swapped, so the '#' marks and the line feed of the source survive:
    // "## Hola\n" with answer "# Hello" becomes "## Hello\n". A part of '#' marks only has an
    // empty text and comes back unchanged.
    if (const size_t at = out.find(r.text); at != std::string::npos) out.replace(at, r.text.size(), heading);
    return out;
  }
  out.append(r.heading);
  out.append(leading_white_space(r.text));
  out.append(answer.empty() ? text::trim(r.text) : std::string_view(answer));
  out.append(trailing_white_space(r.text));
  return out;
}

}  // namespace

// Turns a ratio in thousandths into a word target, rounded to the nearest word and at least 1: 200
// words at 750 give (150000 + 500) / 1000 = 150. With no ratio or no words the default target is
// returned, which tells answer_of not to check the length.
LengthTarget fit_first_target(std::string_view text, std::optional<uint32_t> ratio_permille) {
  LengthTarget length;
  const uint64_t words = split_words(text).size();
  if (ratio_permille && words > 0) {
    length.kind = LengthKind::kFirst;
    length.target = saturate_u32(std::max<uint64_t>((words * *ratio_permille + 500) / 1000, 1));
    length.current = saturate_u32(words);
  }
  return length;
}

// True when the count is within 10 percent of the target, ends included: for 150, the counts 135
// to 165 stand and 134 does not. Below a target of 10 only the exact count passes. The larger
// value is always the one subtracted from, as unsigned numbers would wrap.
bool fit_answer_stands(uint32_t target, uint64_t words) {
  const uint64_t distance = words > target ? words - target : target - words;
  return distance * 100 <= uint64_t{target} * 10;
}

AssistantError assistant_error_of(LlmError error) {
  switch (error) {
    case LlmError::kInvalidInput:
      return AssistantError::kTooLong;
    case LlmError::kStartFailed:
    case LlmError::kNotReady:
      return AssistantError::kEngine;
    case LlmError::kTimeout:
      return AssistantError::kTimeout;
    case LlmError::kTruncated:
      return AssistantError::kTruncated;
    case LlmError::kIo:
    case LlmError::kRejected:
    case LlmError::kBadReply:
      break;
  }
  return AssistantError::kFailed;
}

// Callers must hold the slot's lock. The model id is cleared along with the server, so an empty
// slot does not claim to hold a model.
void stop_llm_server(ServerSlot& slot) {
  vq::stop_llm_server(slot.server);
  slot.model_id.clear();
}

void emit_assistant_progress(EventSink& events, bool loading, uint64_t done, uint64_t total) {
  (void)events::emit<events::kAssistantProgress>(events, loading, done, total);
}

Result<std::filesystem::path> program_resource_folder() {
  std::error_code ec;
  // The link names the running executable, so the resource folder is found next to it whatever the
  // current directory is.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return Error(ErrorCode::kNotFound, "resource folder unknown");
  return exe.parent_path() / "resources";
}

std::optional<InstalledAssistantModel> find_installed_assistant_model(ModelsState& models,
                                                                      std::string_view id) {
  const CatalogModel* entry = find_catalog_model(models.catalog(), id);
  // The file list must not be empty, because the path returned below is built from its first
  // entry.
  if (entry == nullptr || entry->files.empty()) return std::nullopt;
  if (model_install_state(models.models_dir(), *entry).state != InstallState::kInstalled) return std::nullopt;
  const std::filesystem::path folder = model_dir(models.models_dir(), *entry);
  // Joining a file name to an empty folder would give a path relative to the current directory.
  if (folder.empty()) return std::nullopt;
  if (!verify_model_files(models.verify_cache(), models.models_dir(), *entry)) return std::nullopt;
  return InstalledAssistantModel{entry->id, folder / entry->files.front().name};
}

AssistantResult run_assistant_job(const AssistantJobServices& services, AssistantTask task,
                                  std::string_view text, std::optional<uint32_t> ratio_permille) {
  ModelsState& models = *services.models;
  AssistantState& assistant = *services.assistant;
  EventSink& events = *services.events;

  // 1. The model, chosen before the slot is locked.
  const AssistantPlanView plan = services.plan(models);
  if (plan.disabled) return AssistantError::kDisabled;
  std::optional<InstalledAssistantModel> model;
  if (plan.recommended) model = find_installed_assistant_model(models, *plan.recommended);
  // The recommended model has the first say; the allowed ones are tried in their listed order only
  // until one is installed and verified.
  for (size_t i = 0; !model && i < plan.allowed.size(); ++i)
    model = find_installed_assistant_model(models, plan.allowed[i]);
  if (!model) return AssistantError::kNoModel;

  // 2. A server for it, under the slot's lock for the rest of the job.
  auto slot = assistant.server.lock_even_if_poisoned();
  // The running server is reused only when it belongs to the chosen model and is still alive.
  // Otherwise the slot is emptied first, so every early return below leaves it empty and the next
  // job starts afresh.
  if (!(slot->server && slot->model_id == model->id && slot->server->running())) {
    stop_llm_server(*slot);
    auto folder = services.resource_folder();
    if (!folder) return AssistantError::kNoEngine;
    const std::filesystem::path program = *folder / kLlamaServerPath;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(program, ec)) return AssistantError::kNoEngine;
    emit_assistant_progress(events, true, 0, 1);
    auto started = start_llm_server(program, model->file, !plan.gpu);
    if (!started) return AssistantError::kEngine;
    // The slot is filled only after a successful start, and the id is set with it, so the two
    // describe the same server.
    slot->server.emplace(std::move(*started));
    slot->model_id = model->id;
  }
  LlmEndpoint server = slot->server->endpoint();
  // The flag must outlive the requests. It is read again when a request fails, to report a
  // shutdown as canceled and not as an engine error.
  server.stop = &assistant.ending;

  // 3. One request per part, in order.
  const std::vector<std::string> parts = split_task_parts(task, text);
  std::vector<std::string> outputs;
  outputs.reserve(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    if (assistant.cancel.load()) return AssistantError::kCanceled;
    // The count is of finished parts: three parts report 0, 1 and 2 of 3, and the end of the job
    // is not reported here.
    emit_assistant_progress(events, false, i, parts.size());
    const std::string_view part = parts[i];
    const PartRequest request = request_of(task, part);
    std::string answer;
    // A blank part costs no request; its empty answer makes assemble fall back to the source.
    if (!text::trim(request.text).empty()) {
      auto raw =
          answer_of(server, task, request.text, task == AssistantTask::kFit ? ratio_permille : std::nullopt);
      if (!raw) return assistant.ending.load() ? AssistantError::kCanceled : assistant_error_of(raw.error());
      answer = clean_model_output(*raw);
    }
    outputs.push_back(assemble(task, part, request, answer));
  }

  // 4. A cancel during the last request still cancels.
  if (assistant.cancel.load()) return AssistantError::kCanceled;
  return finish_assistant_output(task, outputs);
}

}  // namespace vq::app
