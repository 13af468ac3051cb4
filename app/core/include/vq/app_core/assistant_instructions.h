#pragma once
// What the assistant job sends the local model for one part of a script and how it reads the
// answers: the system instruction of each task (with the length goal of "fit", the marks note of
// a translation and the detected language), the output-token budget, the one "fit" retry and the
// choice between its two attempts, the cleaning of a reply and the joining of the part outputs.
// Word counts of length goals are counts of split_words; token budgets count white-space tokens.
// Every function is pure; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vq/app_core/assistant_task.h"

namespace vq::app {

inline constexpr uint32_t kMaxOutputTokens = 4096;

// Counts and goals are unsigned 32-bit numbers that stop at their largest value instead of wrapping.
inline uint32_t saturate_u32(uint64_t v) {
  constexpr uint64_t kMax = UINT32_MAX;
  return static_cast<uint32_t>(v < kMax ? v : kMax);
}

inline constexpr uint32_t kIdeasOutputTokens = 3000;

enum class LengthKind : uint32_t { kFirst, kRetry, kNone };

// The length goal of one "fit" request; read for the task fit only.
struct LengthTarget {
  LengthKind kind = LengthKind::kNone;
  uint32_t previous = 0;  // words of the first attempt's cleaned reply (kRetry only)
  uint32_t target = 0;    // words the result must have
  uint32_t current = 0;   // words of the part as sent
  bool operator==(const LengthTarget&) const = default;
};

// The system instruction for `task` over the part's text.
std::string build_prompt(AssistantTask task, std::string_view text, const LengthTarget& length);

// 3000 for ideas; min(3 × target + 200, 4096) for fit with a goal; else min(3 × tokens + 200,
// 4096), in saturating unsigned 32-bit arithmetic.
uint32_t max_tokens_for_task(AssistantTask task, std::string_view text, LengthKind kind, uint32_t target);

// The goal of the second "fit" attempt: kRetry with the word count of the first cleaned reply.
LengthTarget fit_retry_plan(uint32_t target, uint32_t current, std::string_view first_reply);

// The raw reply whose cleaned word count is nearer `target`; the first one on a tie.
std::string pick_closer_attempt(uint32_t target, std::string first, std::string second);

// The reply trimmed, without code-fence lines and echoed framing lines ("<<<…"), trimmed again.
std::string clean_model_output(std::string_view reply);

// The part outputs joined in order; for ideas trimmed and ended with one line feed.
std::string finish_assistant_output(AssistantTask task, std::span<const std::string> outputs);

}  // namespace vq::app
