/*
 * Checks the reader's starting settings, the life of a reading session from start to end, and the
 * locked cell that holds this state. A session opens, may turn to following, collects the furthest
 * position and is handed out once when it ends. The cell must give that session up even after a
 * callback has thrown.
 */
#include "vq/app_core/reader_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vq/app_core/profile_store.h"

namespace vq::app {
namespace {

using std::chrono::seconds;

TEST(ReaderStateTest, InitialSettingsAreTheDefaultProfilesReaderWithoutHighlightFromTheBand) {
  ReaderSettings expected = default_profiles().front().reader;
  // These two checks make sure the profile's values really differ from the ones set below;
  // otherwise the comparison would prove nothing about the override.
  EXPECT_TRUE(expected.highlight_line);
  EXPECT_EQ(expected.line_start, LineStart::kBelow);
  expected.highlight_line = false;
  expected.line_start = LineStart::kBand;
  EXPECT_EQ(initial_reader_settings(), expected);
}

TEST(ReaderStateTest, SessionTransitions) {
  ReaderState s;
  EXPECT_EQ(s.script, "");
  EXPECT_EQ(s.settings, initial_reader_settings());
  EXPECT_EQ(s.settings.line_start, LineStart::kBand);

  s.begin_following();  // no reading open: stays none
  EXPECT_FALSE(s.session);
  s.start_reading(seconds(10));
  s.start_reading(seconds(20));  // an existing session keeps its start
  EXPECT_EQ(s.session, (ReadingSession{SessionKind::kOpen, seconds(10), 0}));
  s.raise_furthest(9);  // Open has no position
  s.begin_following();
  s.raise_furthest(12);
  // A lower position never pulls the furthest one back: 12 followed by 7 stays 12.
  s.raise_furthest(7);
  s.begin_following();  // Following keeps its furthest
  EXPECT_EQ(s.session, (ReadingSession{SessionKind::kFollowing, seconds(10), 12}));
  EXPECT_EQ(s.end_reading(), (ReadingSession{SessionKind::kFollowing, seconds(10), 12}));
  // Ending hands the session out and clears it, so a second end finds none.
  EXPECT_FALSE(s.end_reading());
}

TEST(ReaderStateCellTest, ThrowingHolderPoisonsButCloseStillTakesTheSession) {
  ReaderStateCell cell;
  ASSERT_TRUE(cell.with([](ReaderState& s) { s.start_reading(seconds(1)); }));
  // The exception does not leave the cell: it comes back as an error and marks the cell as
  // poisoned for later callers.
  auto failed = cell.with([](ReaderState&) -> int { throw std::runtime_error("boom"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "poisoned lock: another task failed inside");
  EXPECT_FALSE(cell.with([](ReaderState& s) { return s.script; }));
  EXPECT_TRUE(cell.with_even_if_poisoned([](ReaderState& s) { return s.end_reading(); }));
}

}  // namespace
}  // namespace vq::app
