// Fatal paths run in a signal handler or in std::terminate with the heap possibly broken, so the
// log line is built in a stack buffer and written with open/write/close only.
#include "vq/desktop/crash_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

namespace vq::desktop {
namespace {

// `g_previous` is parallel to this list: the same index holds the handler that was replaced.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

char g_log_path[4096];  // set once before the hooks are armed
std::atomic<bool> g_installed{false};
std::atomic<bool> g_logged{false};  // one line per fatal error, however many hooks see it
std::atomic<const char*> g_site_file{nullptr};
std::atomic<long> g_site_line{0};
struct sigaction g_previous[sizeof(kFatalSignals) / sizeof(kFatalSignals[0])];
std::terminate_handler g_previous_terminate = nullptr;

// Stops one byte short of `cap` and adds no terminator. With 1024 bytes the text ends at index
// 1022 at the latest, which leaves room for the newline.
size_t append_text(char* out, size_t at, size_t cap, const char* text) {
  while (*text != '\0' && at + 1 < cap) out[at++] = *text++;
  return at;
}

// Digits are collected from the right and written back reversed: -42 stores '2', '4' and writes
// "-42". Negating as unsigned keeps the smallest long from overflowing, and the do loop makes 0
// print as "0".
size_t append_number(char* out, size_t at, size_t cap, long value) {
  char digits[24];
  size_t n = 0;
  unsigned long magnitude =
      value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && n < sizeof(digits));
  if (value < 0 && at + 1 < cap) out[at++] = '-';
  while (n > 0 && at + 1 < cap) out[at++] = digits[--n];
  return at;
}

long now_seconds() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<long>(ts.tv_sec);
}

void log_once(const char* file, long line) {
  // The first caller sees false from the exchange and writes. The installed test comes first, so a
  // call before arming does not use up the single line.
  if (!g_installed.load() || g_logged.exchange(true)) return;
  append_crash_log(g_log_path, file, line, now_seconds());
}

const char* signal_site(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "<signal SIGSEGV>";
    case SIGBUS:
      return "<signal SIGBUS>";
    case SIGFPE:
      return "<signal SIGFPE>";
    case SIGILL:
      return "<signal SIGILL>";
    default:
      return "<signal SIGABRT>";
  }
}

void on_fatal_signal(int signal_number) {
  const int saved_errno = errno;
  const char* file = g_site_file.load();
  log_once(file != nullptr ? file : signal_site(signal_number), file != nullptr ? g_site_line.load() : 0);
  // Puts the earlier handler back, so the raise below reaches it or the default action instead of
  // this function again.
  for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i) {
    if (kFatalSignals[i] == signal_number) sigaction(signal_number, &g_previous[i], nullptr);
  }
  errno = saved_errno;
  // The signal is blocked while its own handler runs, so it is delivered once this function
  // returns.
  raise(signal_number);
}

void on_terminate() {
  const char* file = g_site_file.load();
  log_once(file != nullptr ? file : "<std::terminate>", file != nullptr ? g_site_line.load() : 0);
  // The earlier handler may end the process; the abort covers the case where it returns. Its
  // SIGABRT adds no second line, because `g_logged` is already set.
  if (g_previous_terminate != nullptr) g_previous_terminate();
  abort();
}

}  // namespace

// Writes one line such as "5 panic at a.cpp:42". Failures are silent, since a crashing process has
// nobody to report them to.
void append_crash_log(const char* log_path, const char* source_file, long source_line, long unix_seconds) {
  char line[1024];
  size_t n = append_number(line, 0, sizeof(line), unix_seconds);
  n = append_text(line, n, sizeof(line), " panic at ");
  n = append_text(line, n, sizeof(line), source_file);
  n = append_text(line, n, sizeof(line), ":");
  n = append_number(line, n, sizeof(line), source_line);
  line[n++] = '\n';

  struct stat st {};
  if (stat(log_path, &st) == 0 && st.st_size > kCrashLogLimit) unlink(log_path);
  // Never through a link, never waiting on a FIFO: a crash must end, not hang.
  const int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return;
  // Asks the open descriptor, not the path, so the file tested is the file written.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  size_t written = 0;
  // Continues after a partial write and retries when interrupted; any other failure gives up.
  while (written < n) {
    const ssize_t w = write(fd, line + written, n - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    written += static_cast<size_t>(w);
  }
  close(fd);
}

void install_crash_log_hook(const std::filesystem::path& data_folder) {
  const std::string path = (data_folder / "crash.log").string();
  // A path of 4095 bytes still fits with its terminator; a longer one leaves everything as it was.
  if (path.size() >= sizeof(g_log_path)) return;
  // Disarmed while the path is copied, so a handler does not start on a half-written one.
  g_installed.store(false);
  std::memcpy(g_log_path, path.c_str(), path.size() + 1);
  // Hooks are set once. A second pass would save our own handlers as the previous ones, and they
  // would then call themselves.
  if (g_previous_terminate == nullptr) {
    g_previous_terminate = std::set_terminate(on_terminate);
    for (size_t i = 0; i < sizeof(kFatalSignals) / sizeof(kFatalSignals[0]); ++i) {
      struct sigaction action {};
      action.sa_handler = on_fatal_signal;
      sigemptyset(&action.sa_mask);
      // Lets the handler run on an alternate stack if the thread has one, as a stack overflow
      // leaves no room on the normal one.
      action.sa_flags = SA_ONSTACK;
      sigaction(kFatalSignals[i], &action, &g_previous[i]);
    }
  }
  g_installed.store(true);
}

void fatal_stop(const char* source_file, long source_line, std::string_view message) {
  // The line goes first: a handler that sees a non-null file then also finds its line. Only the
  // pointer is kept, so the file name must stay valid until the process ends.
  g_site_line.store(source_line);
  g_site_file.store(source_file);
  // One write so the line never interleaves with other threads' diagnostics.
  char line[1024];
  size_t n = 0;
  for (char c : message) {
    // Keeps at most 1022 bytes of the message and leaves room for the newline.
    if (n + 2 >= sizeof(line)) break;
    line[n++] = c;
  }
  line[n++] = '\n';
  [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, line, n);
  // Raises SIGABRT, whose handler logs the position stored above.
  abort();
}

}  // namespace vq::desktop
