#pragma once
// The crash log: one line "{unix seconds} panic at {file}:{line}" per fatal internal error, in
// "crash.log" of the data folder; a log above 65,536 bytes is deleted before the next line.
// Fatal errors reach it through vq::desktop::fatal_stop (a failed check with its source location),
// std::terminate (an exception that escaped) and the fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL
// and SIGABRT. Everything on the fatal path is async-signal-safe: no allocation, no locks, no stdio.
// The previous terminate handler and signal actions run afterwards.

#include <filesystem>
#include <string_view>

#include "vq/base/clock.h"

namespace vq::desktop {

inline constexpr long kCrashLogLimit = 65'536;

// Appends one line to `log_path`. Async-signal-safe; every failure is ignored.
void append_crash_log(const char* log_path, const char* source_file, long source_line, long unix_seconds);

// Installs the hooks for "crash.log" in `data_folder`, keeping the previous ones to chain to.
// Call once, from the main thread, after the data folder exists. A second call only moves the log.
void install_crash_log_hook(const std::filesystem::path& data_folder);

// Writes `message` to standard error, records the location for the crash log and aborts.
[[noreturn]] void fatal_stop(const char* source_file, long source_line, std::string_view message);

}  // namespace vq::desktop

// Stops the process with `message`, logging this source location to the crash log.
#define VQ_FATAL(message) ::vq::desktop::fatal_stop(__FILE__, __LINE__, (message))
