/*
 * Supplies the reader's default settings as an ordered JSON object whose keys keep the order
 * written here; no monitor is preset, and hiding from capture starts on.
 */
#include "vq/app_shell/app_states.h"

namespace vq::app {

nlohmann::ordered_json default_reader_settings() {
  return {{"mode", "strip"},        {"monitor", nullptr},  {"width", 800},         {"height", 220},
          {"fontPx", 28},           {"color", "#f5f5f7"},  {"lineWidthPct", 100},  {"highlightLine", false},
          {"scrollMode", "hybrid"}, {"lineStart", "band"}, {"speedPxS", 60},       {"countdownSecs", 3},
          {"timerMode", "elapsed"}, {"timerLimitMin", 5},  {"pauseOnHover", true}, {"hideFromCapture", true}};
}

}  // namespace vq::app
