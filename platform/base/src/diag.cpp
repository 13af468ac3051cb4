#include "vq/base/diag.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vq::diag {

void write_line(std::string_view area, std::string_view message) {
  std::string line;
  line.reserve(area.size() + message.size() + 4);
  line += '[';
  line += area;
  line += "] ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;  // one line per entry
  line += '\n';
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool verbose() {
  const char* value = std::getenv("VELMORA_QUILEX_DIAG");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace vq::diag
