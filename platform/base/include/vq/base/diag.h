#pragma once
// Diagnostics: single lines on standard error tagged with their area, "[area] message".
// Safe from any thread; each line is written with one write(2) so lines never interleave.
// Keys, tokens and SQL that carries a key must never be passed here.

#include <fmt/format.h>

#include <string_view>

namespace vq::diag {

void write_line(std::string_view area, std::string_view message);

template <class... Args>
void log(std::string_view area, fmt::format_string<Args...> format, Args&&... args) {
  write_line(area, fmt::format(format, std::forward<Args>(args)...));
}

// True when VELMORA_QUILEX_DIAG is "1": switches on the reader timing and audio gate lines and the
// page's console. The variable is read at every call, so each switch follows a change made while
// the program runs.
bool verbose();

}  // namespace vq::diag
