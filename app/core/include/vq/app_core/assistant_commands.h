#pragma once
// The proposal commands (split a script into pieces, compare a piece with its proposal, resolve it
// with the user's decisions) and the assistant's read-only helpers for the page: the reading-time
// plan of the "fit" task and the script's language. Each body reads its arguments first; failures
// are the short codes the page branches on. Any thread on which the command frame runs commands;
// nothing is kept between calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vq/app_core/profile_commands.h"
#include "vq/app_core/reader_formulas.h"
#include "vq/app_core/script_index.h"
#include "vq/core/command_args.h"

namespace vq::app {

inline constexpr size_t kEditMaxBytes = 200'000;
inline constexpr size_t kFitTextMaxBytes = kScriptBodyMaxBytes;
inline constexpr uint32_t kFitMinSecs = 30;
inline constexpr uint32_t kFitMaxSecs = 14'400;
inline constexpr uint32_t kFitMinPermille = 300;
inline constexpr uint32_t kFitMaxPermille = 2000;

// One user decision for one change segment, in order.
struct Decision {
  enum class Kind { kAccept, kDiscard, kEdit };
  Kind kind = Kind::kDiscard;
  std::string text;  // kEdit only
  bool operator==(const Decision&) const = default;
};

// An array of {"kind":"accept"} | {"kind":"discard"} | {"kind":"edit","text":…}; fails with the
// reader's text on an unknown kind, a missing kind or text, or a value of the wrong type.
Result<std::vector<Decision>> read_decisions(const json::Value& v);
// read_decisions as the argument check of "decisions".
Result<void> check_decisions(const json::Value& v);

// "text" → the pieces of at most 4000 word units; "text_too_large" over 2,000,000 bytes.
CommandResult proposal_split(const CommandArgs& args);
// "original", "proposed", "unit" → segments; "text_too_large", "too_large".
CommandResult proposal_compare(const CommandArgs& args);
// "original", "proposed", "decisions", "unit" → the resolved text; also "decision_count",
// "edit_too_long".
CommandResult proposal_resolve(const CommandArgs& args);

struct FitEstimate {
  uint32_t words = 0;
  uint32_t wpm = kDefaultWpm;
  bool from_profile = false;
  uint32_t current_secs = 0;
  std::optional<uint32_t> target_words;
  std::optional<uint32_t> ratio_permille;
  bool operator==(const FitEstimate&) const = default;
};

// The estimate for `text` at the calibrated pace (or 130 wpm), with the goal for `target_secs`.
// Fails with "too_long", "empty" or "target".
Result<FitEstimate> fit_estimate(std::string_view text, std::optional<uint32_t> calibrated_wpm,
                                 std::optional<uint32_t> target_secs);
// {"words", "wpm", "fromProfile", "currentSecs", "targetWords", "ratioPermille"}.
nlohmann::ordered_json fit_estimate_json(const FitEstimate& estimate);

// "text", "targetSecs" → FitEstimate. Signed out, a broken store lock or a failed profile read is
// "failed", checked before the text.
CommandResult assistant_fit_plan(const LibraryAccess& library, const CommandArgs& args);
// "text" → "es", "en" or null (also null over 500,000 bytes).
CommandResult assistant_language(const CommandArgs& args);

}  // namespace vq::app
