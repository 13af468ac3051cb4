/*
 * Answers the page's commands on assistant proposals, reading-time estimates and language guesses.
 * Each handler reads its arguments, leaves at the first failure, and returns JSON or a short error
 * code. Comparing and resolving a proposal read the same pieces and unit and run the same diff,
 * because the page's decisions are tied to the changes by position alone. The estimate itself is
 * plain arithmetic without the store; its command first fetches the user's reading pace and passes
 * it in.
 */
#include "vq/app_core/assistant_commands.h"

#include <array>
#include <limits>

#include "vq/app_core/assistant_instructions.h"
#include "vq/app_core/assistant_text.h"
#include "vq/app_core/prefs.h"
#include "vq/core/strict_json.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

using nlohmann::ordered_json;

// Only fills the error for an unknown kind; the accepted names are the comparisons in
// read_decision, so both have to change together.
constexpr std::array<std::string_view, 3> kDecisionKinds = {"accept", "discard", "edit"};
// The position matters: unit_arg takes index 1 as the line unit.
constexpr std::array<std::string_view, 2> kUnits = {"word", "line"};

// Reads an object tagged by "kind". "text" is required for an edit and is not looked at for the
// other kinds, so its presence there is no error.
Result<Decision> read_decision(const json::Value& v) {
  if (!v.is_object()) return json::invalid_type(v, "internally tagged enum Decision");
  const json::Value* kind = v.find("kind");
  if (kind == nullptr) return json::missing_field("kind");
  VQ_TRY(std::string name, json::read_string(*kind));
  Decision d;
  if (name == "accept") {
    d.kind = Decision::Kind::kAccept;
  } else if (name == "discard") {
    d.kind = Decision::Kind::kDiscard;
  } else if (name == "edit") {
    d.kind = Decision::Kind::kEdit;
    const json::Value* text = v.find("text");
    if (text == nullptr) return json::missing_field("text");
    VQ_TRY(d.text, json::read_string(*text));
  } else {
    return json::unknown_variant(name, kDecisionKinds);
  }
  return d;
}

// A missing unit means words. Comparing and resolving must be called with the same unit, or the
// number and order of changes may differ between them.
Result<ProposalUnit> unit_arg(const CommandArgs& args) {
  VQ_TRY(auto unit,
         args.optional("unit", [](const json::Value& v) { return json::read_variant(v, kUnits); }));
  return unit.value_or(0) == 1 ? ProposalUnit::kLine : ProposalUnit::kWord;
}

struct PieceArgs {
  std::string original;
  std::string proposed;
};

Result<PieceArgs> piece_args(const CommandArgs& args) {
  PieceArgs p;
  VQ_TRY(p.original, args.required("original", json::read_string));
  VQ_TRY(p.proposed, args.required("proposed", json::read_string));
  return p;
}

}  // namespace

// Keeps the order of the array, which later pairs decisions with changes. One bad item fails the
// whole list.
Result<std::vector<Decision>> read_decisions(const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<Decision> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) {
    VQ_TRY(Decision d, read_decision(item));
    out.push_back(std::move(d));
  }
  return out;
}

// Checks the shape only, by reading the list and dropping it; whether the count fits a proposal is
// known only once the diff is made.
Result<void> check_decisions(const json::Value& v) {
  auto decisions = read_decisions(v);
  if (!decisions) return std::move(decisions).error();
  return ok();
}

CommandResult proposal_split(const CommandArgs& args) {
  VQ_TRY(std::string text, args.required("text", json::read_string));
  // Tested before splitting, so an oversized text is refused whole and costs no splitting work.
  if (text.size() > kProposalTextMaxBytes) return unexpected("text_too_large");
  ordered_json out = ordered_json::array();
  for (auto& piece : split_proposal_units(text, kProposalMaxUnits)) out.push_back(std::move(piece));
  return out;
}

CommandResult proposal_compare(const CommandArgs& args) {
  VQ_TRY(PieceArgs p, piece_args(args));
  VQ_TRY(ProposalUnit unit, unit_arg(args));
  auto segments = diff_proposal(p.original, p.proposed, unit);
  if (!segments) return unexpected(std::string(proposal_error_code(segments.error())));
  return proposal_segments_json(*segments);
}

CommandResult proposal_resolve(const CommandArgs& args) {
  VQ_TRY(PieceArgs p, piece_args(args));
  VQ_TRY(std::vector<Decision> decisions, args.required("decisions", read_decisions));
  VQ_TRY(ProposalUnit unit, unit_arg(args));
  // The diff is made again from the two texts, so the result does not depend on segments sent back
  // by the page.
  auto segments = diff_proposal(p.original, p.proposed, unit);
  if (!segments) return unexpected(std::string(proposal_error_code(segments.error())));
  const size_t changes =
      static_cast<size_t>(std::count_if(segments->begin(), segments->end(), [](const auto& s) {
        return s.kind == ProposalSegment::Kind::kChange;
      }));
  // An exact match is needed before the loop below: with fewer decisions decisions[next++] would
  // read past the end, and with more some would be silently ignored.
  if (changes != decisions.size()) return unexpected("decision_count");
  std::string out;
  size_t next = 0;
  for (const auto& s : *segments) {
    if (s.kind == ProposalSegment::Kind::kSame) {
      out += s.text;
      continue;
    }
    // Only changes use up a decision. With the segments same "Good ", change "day" to "morning",
    // accepting gives "Good morning" and discarding gives "Good day".
    const Decision& d = decisions[next++];
    switch (d.kind) {
      case Decision::Kind::kAccept:
        out += s.added;
        break;
      case Decision::Kind::kDiscard:
        out += s.removed;
        break;
      case Decision::Kind::kEdit:
        // An edit over the limit fails the whole command; the text built so far is dropped.
        if (d.text.size() > kEditMaxBytes) return unexpected("edit_too_long");
        out += d.text;
        break;
    }
  }
  return ordered_json(std::move(out));
}

Result<FitEstimate> fit_estimate(std::string_view text, std::optional<uint32_t> calibrated_wpm,
                                 std::optional<uint32_t> target_secs) {
  if (text.size() > kFitTextMaxBytes) return unexpected("too_long");
  FitEstimate e;
  const uint64_t words = split_words(text).size();
  // Besides refusing blank text, this keeps the division by e.words below from dividing by zero.
  if (words == 0) return unexpected("empty");
  e.words = saturate_u32(words);
  e.from_profile = calibrated_wpm.has_value();
  e.wpm = calibrated_wpm.value_or(kDefaultWpm);
  // A calibrated pace of 0 would divide by zero, so the division uses at least 1; e.wpm still
  // reports the pace as given.
  const uint64_t w = std::max<uint32_t>(e.wpm, 1);
  // Adding half the divisor rounds to the nearest second, in 64 bits so the product does not wrap.
  // 300 words at 130 a minute: (18000 + 65) / 130 = 138.
  e.current_secs = saturate_u32((uint64_t{e.words} * 60 + w / 2) / w);
  if (!target_secs) return e;
  if (!(kFitMinSecs <= *target_secs && *target_secs <= kFitMaxSecs)) return unexpected("target");
  // Continuing that example, a target of 120 seconds gives (15600 + 30) / 60 = 260 words, and the
  // ratio is (260000 + 150) / 300 = 867 permille.
  const uint64_t target_words = (uint64_t{*target_secs} * e.wpm + 30) / 60;
  e.target_words = saturate_u32(target_words);
  const uint64_t ratio = (uint64_t{*e.target_words} * 1000 + e.words / 2) / e.words;
  if (!(kFitMinPermille <= ratio && ratio <= kFitMaxPermille)) return unexpected("target");
  e.ratio_permille = static_cast<uint32_t>(ratio);
  return e;
}

// Writes both target fields even when no target was given, so the page gets the same keys each
// time.
ordered_json fit_estimate_json(const FitEstimate& e) {
  ordered_json out = ordered_json::object();
  out["words"] = e.words;
  out["wpm"] = e.wpm;
  out["fromProfile"] = e.from_profile;
  out["currentSecs"] = e.current_secs;
  out["targetWords"] = json::json_or_null(e.target_words);
  out["ratioPermille"] = json::json_or_null(e.ratio_permille);
  return out;
}

CommandResult assistant_fit_plan(const LibraryAccess& library, const CommandArgs& args) {
  VQ_TRY(std::string text, args.required("text", json::read_string));
  VQ_TRY(std::optional<uint32_t> target_secs, args.optional("targetSecs", json::read_integer<uint32_t>));
  const std::optional<std::string> user = library.current_user();
  if (!user) return unexpected("failed");
  // Carries the pace out of the callback, whose own JSON result is an empty placeholder. If it
  // stays empty, fit_estimate uses kDefaultWpm and marks the estimate as not from a profile.
  std::optional<uint32_t> wpm;
  auto read = library.with_connection([&](sqlite3* db) -> CommandResult {
    auto pace = active_profile(db, *user);
    if (!pace) return std::move(pace).error();
    wpm = *pace;
    return ordered_json();
  });
  // A broken store lock and a failed profile read look the same to the page.
  if (!read) return unexpected("failed");
  VQ_TRY(FitEstimate estimate, fit_estimate(text, wpm, target_secs));
  return fit_estimate_json(estimate);
}

// Text that is too long or whose language cannot be guessed gets a null answer, not an error. Any
// guess other than Spanish is reported as "en".
CommandResult assistant_language(const CommandArgs& args) {
  VQ_TRY(std::string text, args.required("text", json::read_string));
  if (text.size() > kFitTextMaxBytes) return ordered_json();
  const auto language = guess_language(text);
  if (!language) return ordered_json();
  return ordered_json(*language == Language::kSpanish ? "es" : "en");
}

}  // namespace vq::app
