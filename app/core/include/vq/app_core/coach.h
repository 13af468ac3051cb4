#pragma once
// The coach analysis: one stored rehearsal becomes a CoachReport (pace per timed stretch against a
// target band, fillers, skipped, repeated and unfinished passages, suggestions in a fixed order).
// Computed on demand, never stored. Runs on the caller's thread; analyse_rehearsal expects the
// caller to hold the library's connection lock for the whole analysis.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/app_core/reader_formulas.h"
#include "vq/app_core/rehearsal_format.h"
#include "vq/base/result.h"

struct sqlite3;

namespace vq::app {

// What the analysis needs of one rehearsal and its surroundings, already read.
struct CoachInput {
  uint32_t duration_secs = 0;
  std::string text;   // transcript words joined with single spaces
  std::string marks;  // stored marks text
  ScriptStatus script = ScriptStatus::kUnknown;
  std::optional<std::string> script_text;  // the script's current text, used only when matched
  std::optional<uint32_t> calibrated_wpm;  // the active profile's calibration; 0 or none: default band
};

struct CoverageForFillers {
  const std::vector<std::string>* script_words = nullptr;  // normalised
  const std::vector<uint32_t>* times_read = nullptr;
};

// Occurrences of `filler` (words split at spaces) in the transcript, less those the script itself
// accounts for; without coverage only always-counted fillers count.
std::optional<FillerCount> count_filler(std::string_view filler, bool always_counted,
                                        const std::vector<std::string>& transcript,
                                        const std::optional<CoverageForFillers>& coverage);

CoachReport build_coach_report(const CoachInput& input);

// The current text of a stored script, or the loader's failure (any failure means "missing").
using ScriptTextLoader = std::function<Result<std::string>(int64_t script_id)>;

// Failures: "invalid id" (id below 1, before any database access), "rehearsal not found",
// "database error ({})". Script and calibration failures only change the report.
Result<CoachReport> analyse_rehearsal(sqlite3* db, std::string_view user_id, int64_t id,
                                      const ScriptTextLoader& load_script_text);

}  // namespace vq::app
