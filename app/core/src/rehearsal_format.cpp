/*
 * Converts rehearsal data to and from text: a compact array form for the marks kept in the
 * database, and JSON objects for command answers. Marks are written by marks_to_json and read back
 * by parse_marks, which accepts that one shape and gives nothing for anything else. The to_json
 * overloads build on each other, so a report contains its segments, parts and suggestions in the
 * same form they have alone. Key order is fixed by the order of insertion.
 */
#include "vq/app_core/rehearsal_format.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <utility>

namespace vq::app {

namespace {

using nlohmann::ordered_json;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A tiny cursor over the stored marks text: the shape is fixed, so a full JSON reader would only
// add ways to accept what must be refused (fractions, signs, nesting of other shapes).
class MarksReader {
 public:
  // Only a view is kept, so the text must outlive the reader.
  explicit MarksReader(std::string_view text) : text_(text) {}
  void skip_space() {
    while (pos_ < text_.size() && is_json_space(text_[pos_])) ++pos_;
  }
  // Consumes the character only if it is next. On a mismatch only white space has been passed, so
  // the caller can go on to try another character.
  bool take(char c) {
    skip_space();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Takes a plain unsigned whole number. "0" passes, while "07", "-1", "1.5" and "1e3" give
  // nothing; the sign fails because no digit has been read by then.
  std::optional<uint32_t> number() {
    skip_space();
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    if (pos_ == start) return std::nullopt;
    // JSON forbids leading zeros.
    if (pos_ - start > 1 && text_[start] == '0') return std::nullopt;
    // Refused here so that "1.5" is turned down as a number, not read as 1 with text left over.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E'))
      return std::nullopt;
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    // Parsing into 64 bits lets the limit be checked before narrowing: 4294967295 passes and
    // 4294967296 does not. A run of digits too long even for 64 bits is caught by ec.
    if (ec != std::errc() || value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(value);
  }
  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// An object with the keys in the order given: the answers and stored reports keep this order.
ordered_json fields_json(std::initializer_list<std::pair<std::string_view, ordered_json>> fields) {
  ordered_json j = ordered_json::object();
  // Elements of an initializer_list are const, so each value is copied. A repeated key would
  // overwrite the earlier value in place.
  for (const auto& [key, value] : fields) j[std::string(key)] = value;
  return j;
}

}  // namespace

// One mark of 3 words, 1200 ms and position 5 becomes "[[3,1200,5]]", and no marks become "[]".
// The order inside a triple must match the order in parse_marks.
std::string marks_to_json(const std::vector<RehearsalMark>& marks) {
  std::string out = "[";
  for (size_t i = 0; i < marks.size(); ++i) {
    if (i > 0) out += ',';
    out += '[' + std::to_string(marks[i].words) + ',' + std::to_string(marks[i].ms) + ',' +
           std::to_string(marks[i].position) + ']';
  }
  out += ']';
  return out;
}

// An empty list is a valid result and differs from nullopt, which means the text is malformed. One
// bad triple rejects all the marks, so no partial list comes back.
std::optional<std::vector<RehearsalMark>> parse_marks(std::string_view text) {
  MarksReader r(text);
  std::vector<RehearsalMark> marks;
  if (!r.take('[')) return std::nullopt;
  if (!r.take(']')) {
    for (;;) {
      if (!r.take('[')) return std::nullopt;
      auto words = r.number();
      if (!words || !r.take(',')) return std::nullopt;
      auto ms = r.number();
      if (!ms || !r.take(',')) return std::nullopt;
      auto position = r.number();
      if (!position || !r.take(']')) return std::nullopt;
      marks.push_back({*words, *ms, *position});
      // After a comma the loop demands another "[", so a trailing comma as in "[[1,2,3],]" is
      // refused.
      if (r.take(',')) continue;
      if (r.take(']')) break;
      return std::nullopt;
    }
  }
  // Anything but white space after the closing bracket makes the text invalid.
  if (!r.at_end()) return std::nullopt;
  return marks;
}

std::string_view script_status_text(ScriptStatus status) {
  // There is no default label, so a compiler can warn when a new status is not handled. The return
  // after the switch covers values outside the enum.
  switch (status) {
    case ScriptStatus::kMatched:
      return "matched";
    case ScriptStatus::kChanged:
      return "changed";
    case ScriptStatus::kMissing:
      return "missing";
    case ScriptStatus::kUnknown:
      return "unknown";
  }
  return "unknown";
}

ordered_json to_json(const RehearsalSummary& v) {
  return fields_json(
      {{"id", v.id}, {"createdAt", v.created_at}, {"durationSecs", v.duration_secs}, {"words", v.words}});
}

ordered_json to_json(const RehearsalDetail& v) {
  // Starts from the summary's object, so both forms share the same leading keys and "text" comes
  // last.
  ordered_json j = to_json(v.summary);
  j["text"] = v.text;
  return j;
}

ordered_json to_json(const ReadingSummary& v) {
  return fields_json({{"id", v.id},
                      {"createdAt", v.created_at},
                      {"durationSecs", v.duration_secs},
                      {"averageWpm", v.average_wpm},
                      {"fillers", v.fillers},
                      {"skipped", v.skipped},
                      {"repeated", v.repeated},
                      {"matched", v.matched}});
}

ordered_json to_json(const ReadingCount& v) {
  return fields_json({{"scriptId", v.script_id}, {"count", v.count}, {"lastAt", v.last_at}});
}

ordered_json to_json(const PaceSegment& v) {
  return fields_json(
      {{"wpm", v.wpm}, {"startSecs", v.start_secs}, {"endSecs", v.end_secs}, {"excerpt", v.excerpt}});
}

ordered_json to_json(const CoachPart& v) {
  return fields_json({{"start", v.start}, {"words", v.words}, {"times", v.times}, {"excerpt", v.excerpt}});
}

// The "kind" string tells the reader of the JSON which other keys to expect, as each alternative
// carries different ones.
ordered_json to_json(const CoachSuggestion& v) {
  namespace s = suggestion;
  return std::visit(
      [](const auto& x) -> ordered_json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, s::Skipped>) {
          return fields_json({{"kind", "skipped"}, {"parts", x.parts}});
        } else if constexpr (std::is_same_v<T, s::Unfinished>) {
          return fields_json({{"kind", "unfinished"}, {"percent", x.percent}});
        } else if constexpr (std::is_same_v<T, s::Fast>) {
          return fields_json({{"kind", "fast"}, {"wpm", x.wpm}, {"high", x.high}});
        } else if constexpr (std::is_same_v<T, s::Slow>) {
          return fields_json({{"kind", "slow"}, {"wpm", x.wpm}, {"low", x.low}});
        } else if constexpr (std::is_same_v<T, s::Uneven>) {
          return fields_json({{"kind", "uneven"}, {"slow", x.slow}, {"fast", x.fast}});
        } else if constexpr (std::is_same_v<T, s::Fillers>) {
          return fields_json({{"kind", "fillers"}, {"word", x.word}, {"count", x.count}, {"total", x.total}});
        } else if constexpr (std::is_same_v<T, s::Repeated>) {
          return fields_json({{"kind", "repeated"}, {"parts", x.parts}});
        } else if constexpr (std::is_same_v<T, s::Short>) {
          return fields_json({{"kind", "short"}});
        } else {
          // Whatever alternative is not named above ends here as "steady". A new type with a wpm
          // field would compile and get the wrong kind, so give it its own branch before this one.
          return fields_json({{"kind", "steady"}, {"wpm", x.wpm}});
        }
      },
      v);
}

ordered_json to_json(const CoachReport& v) {
  // An absent value is written as null, so the key is present in every report.
  auto optional_json = [](const auto& o) { return o ? to_json(*o) : ordered_json(nullptr); };
  auto parts_json = [](const std::vector<CoachPart>& parts) {
    ordered_json a = ordered_json::array();
    for (const auto& p : parts) a.push_back(to_json(p));
    return a;
  };
  ordered_json j = ordered_json::object();
  j["durationSecs"] = v.duration_secs;
  j["words"] = v.words;
  j["averageWpm"] = v.average_wpm;
  j["slowest"] = optional_json(v.slowest);
  j["fastest"] = optional_json(v.fastest);
  j["target"] =
      fields_json({{"low", v.target.low}, {"high", v.target.high}, {"calibrated", v.target.calibrated}});
  ordered_json fillers = ordered_json::array();
  for (const auto& f : v.fillers) fillers.push_back(fields_json({{"word", f.word}, {"count", f.count}}));
  j["fillers"] = std::move(fillers);
  j["fillersTotal"] = v.fillers_total;
  j["fillersPartial"] = v.fillers_partial;
  j["script"] = script_status_text(v.script);
  j["timed"] = v.timed;
  j["skipped"] = parts_json(v.skipped);
  j["repeated"] = parts_json(v.repeated);
  j["unfinished"] = optional_json(v.unfinished);
  ordered_json suggestions = ordered_json::array();
  for (const auto& s : v.suggestions) suggestions.push_back(to_json(s));
  j["suggestions"] = std::move(suggestions);
  return j;
}

}  // namespace vq::app
