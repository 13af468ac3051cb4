#pragma once
// The records of a rehearsal and of its coaching report, the stored text of timing marks and the
// JSON forms the rehearsal commands answer with. Plain values; any thread.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vq::app {

// [words, ms, position]: transcript length, milliseconds from the reading's start and the
// follower's cursor when the mark was taken.
struct RehearsalMark {
  uint32_t words = 0;
  uint32_t ms = 0;
  uint32_t position = 0;
  bool operator==(const RehearsalMark&) const = default;
};

// "[[3,1200,3],[9,3400,10]]"; "[]" for none.
std::string marks_to_json(const std::vector<RehearsalMark>& marks);
// The stored marks, or none for any text that is not exactly an array of [u32,u32,u32] arrays
// (with surrounding white space allowed). Never an error: old rows hold "".
std::optional<std::vector<RehearsalMark>> parse_marks(std::string_view text);

struct RehearsalSummary {
  int64_t id = 0;
  int64_t created_at = 0;
  uint32_t duration_secs = 0;
  uint64_t words = 0;
};
struct RehearsalDetail {
  RehearsalSummary summary;
  std::string text;
};
struct ReadingSummary {
  int64_t id = 0;
  int64_t created_at = 0;
  uint32_t duration_secs = 0;
  uint32_t average_wpm = 0;
  uint32_t fillers = 0;
  uint64_t skipped = 0;
  uint64_t repeated = 0;
  bool matched = false;
};
struct ReadingCount {
  int64_t script_id = 0;
  uint64_t count = 0;
  int64_t last_at = 0;
};

struct PaceSegment {
  uint32_t wpm = 0;
  uint32_t start_secs = 0;
  uint32_t end_secs = 0;
  std::string excerpt;
  bool operator==(const PaceSegment&) const = default;
};
struct PaceTarget {
  uint32_t low = 0;
  uint32_t high = 0;
  bool calibrated = false;
  bool operator==(const PaceTarget&) const = default;
};
struct FillerCount {
  std::string word;
  uint32_t count = 0;
  bool operator==(const FillerCount&) const = default;
};
enum class ScriptStatus : uint8_t { kMatched, kChanged, kMissing, kUnknown };
struct CoachPart {
  uint64_t start = 0;
  uint64_t words = 0;
  uint32_t times = 0;
  std::string excerpt;
  bool operator==(const CoachPart&) const = default;
};

namespace suggestion {
struct Skipped {
  uint64_t parts = 0;
  bool operator==(const Skipped&) const = default;
};
struct Unfinished {
  uint32_t percent = 0;
  bool operator==(const Unfinished&) const = default;
};
struct Fast {
  uint32_t wpm = 0, high = 0;
  bool operator==(const Fast&) const = default;
};
struct Slow {
  uint32_t wpm = 0, low = 0;
  bool operator==(const Slow&) const = default;
};
struct Uneven {
  uint32_t slow = 0, fast = 0;  // startSecs of the slowest and of the fastest stretch
  bool operator==(const Uneven&) const = default;
};
struct Fillers {
  std::string word;
  uint32_t count = 0, total = 0;
  bool operator==(const Fillers&) const = default;
};
struct Repeated {
  uint64_t parts = 0;
  bool operator==(const Repeated&) const = default;
};
struct Short {
  bool operator==(const Short&) const = default;
};
struct Steady {
  uint32_t wpm = 0;
  bool operator==(const Steady&) const = default;
};
}  // namespace suggestion

using CoachSuggestion = std::variant<suggestion::Skipped, suggestion::Unfinished, suggestion::Fast,
                                     suggestion::Slow, suggestion::Uneven, suggestion::Fillers,
                                     suggestion::Repeated, suggestion::Short, suggestion::Steady>;

struct CoachReport {
  uint32_t duration_secs = 0;
  uint64_t words = 0;
  uint32_t average_wpm = 0;
  std::optional<PaceSegment> slowest;
  std::optional<PaceSegment> fastest;
  PaceTarget target;
  std::vector<FillerCount> fillers;
  uint32_t fillers_total = 0;
  bool fillers_partial = false;
  ScriptStatus script = ScriptStatus::kUnknown;
  bool timed = false;
  std::vector<CoachPart> skipped;
  std::vector<CoachPart> repeated;
  std::optional<CoachPart> unfinished;
  std::vector<CoachSuggestion> suggestions;
};

std::string_view script_status_text(ScriptStatus status);

nlohmann::ordered_json to_json(const RehearsalSummary& v);
nlohmann::ordered_json to_json(const RehearsalDetail& v);
nlohmann::ordered_json to_json(const ReadingSummary& v);
nlohmann::ordered_json to_json(const ReadingCount& v);
nlohmann::ordered_json to_json(const PaceSegment& v);
nlohmann::ordered_json to_json(const CoachPart& v);
nlohmann::ordered_json to_json(const CoachSuggestion& v);
nlohmann::ordered_json to_json(const CoachReport& v);

}  // namespace vq::app
