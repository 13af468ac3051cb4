#include "vq/app_core/reader_state.h"

#include <algorithm>
#include <utility>

#include "vq/app_core/profile_store.h"

namespace vq::app {

ReaderSettings initial_reader_settings() {
  // The first default profile's reader, except that no line is marked and the text starts at the
  // band until a reading brings its own settings.
  ReaderSettings s = default_profiles().front().reader;
  s.highlight_line = false;
  s.line_start = LineStart::kBand;
  return s;
}

void ReaderState::start_reading(std::chrono::nanoseconds now) {
  if (!session) session = ReadingSession{SessionKind::kOpen, now, 0};
}

void ReaderState::begin_following() {
  if (session && session->kind == SessionKind::kOpen) {
    session->kind = SessionKind::kFollowing;
    session->furthest = 0;
  }
}

void ReaderState::raise_furthest(uint64_t position) {
  if (session && session->kind == SessionKind::kFollowing) {
    session->furthest = std::max(session->furthest, position);
  }
}

std::optional<ReadingSession> ReaderState::end_reading() { return std::exchange(session, std::nullopt); }

}  // namespace vq::app
