#include "vq/app_core/reader_state.h"

#include <algorithm>
#include <utility>

namespace vq::app {

ReaderSettings initial_reader_settings() {
  ReaderSettings s;
  s.mode = ReaderMode::kStrip;
  s.monitor = std::nullopt;
  s.width = kStripWindowSize.width;
  s.height = kStripWindowSize.height;
  s.font_px = 28;
  s.color = "#f5f5f7";
  s.line_width_pct = 100;
  s.highlight_line = false;
  s.scroll_mode = ScrollMode::kHybrid;
  s.line_start = LineStart::kBand;
  s.speed_px_s = 60;
  s.countdown_secs = 3;
  s.timer_mode = TimerMode::kElapsed;
  s.timer_limit_min = 5;
  s.pause_on_hover = true;
  s.hide_from_capture = true;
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
