/*
 * Formats a diagnostic entry as one string, so that it reaches standard error in a single write,
 * and reads the verbosity switch.
 */
#include "vq/base/diag.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "vq/base/unique_fd.h"

namespace vq::diag {

void write_line(std::string_view area, std::string_view message) {
  std::string line;
  // The 4 covers "[", "] " and the newline.
  line.reserve(area.size() + message.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;  // one line per entry
  line += '\n';
  (void)write_all(STDERR_FILENO, line);
}

bool verbose() {
  const char* value = std::getenv("VELMORA_QUILEX_DIAG");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace vq::diag
