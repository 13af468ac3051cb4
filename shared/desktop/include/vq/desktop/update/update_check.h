#pragma once
// One run of the update pipeline (check_for_update): the start test on the busy flag, the release
// check, the vetting of the offered version and notes, the installer download under a size cap
// with a client of its own, the signature check and the pending update. Every step is reported
// through set_update_status; nothing is installed here.
//
// Threads: check_for_update blocks the calling thread (a worker or the checker thread) for the
// whole run; two runs never overlap because each claims the busy flag first. The helpers are pure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/clock.h"
#include "vq/base/event_sink.h"
#include "vq/core/http_client.h"
#include "vq/desktop/update/update_state.h"
#include "vq/desktop/update/updater.h"

namespace vq::update {

inline constexpr size_t kVersionLimit = 50;
inline constexpr size_t kNotesLimit = 2000;
inline constexpr size_t kInstallerCap = 268'435'456;
inline constexpr std::chrono::seconds kUpdateConnectTimeout{30};
inline constexpr std::chrono::seconds kUpdateReadTimeout{60};

// At most 50 bytes; a core (before the first "-" or "+") of three non-empty ASCII digit parts;
// only ASCII letters, digits, ".", "-" and "+" anywhere.
bool is_plain_version(std::string_view text);

// Every `pattern` (two characters), found left to right without overlap, replaced by `with`.
std::string collapse_pair(std::string_view text, std::string_view pattern, char with);

// "\r\n" to "\n"; keeps tab, line feed, U+0020–U+007E and U+00A0 upwards; stops after 2,000 kept
// characters; then trims white space at both ends. No notes give "".
std::string clean_release_notes(const std::optional<std::string>& notes);

// A GET of `url` that wants a status from 200 to 299: the bytes, or "offline" (no reply, another
// status, a read error, ended by `stop`) or "invalid" (over the installer cap).
Result<std::vector<uint8_t>, UpdateFailReason> download_installer(HttpClient& client, const std::string& url,
                                                                  size_t cap = kInstallerCap,
                                                                  std::function<bool()> stop = {});

// What one run needs. `make_client` builds the run's own update client (null: libcurl).
struct UpdateEnv {
  UpdateState* state = nullptr;
  EventSink* events = nullptr;
  const Clock* clock = nullptr;
  UpdaterSettings settings;
  std::function<std::unique_ptr<HttpClient>(const HttpClientOptions&, const HttpTransferOptions&)>
      make_client;
};

// One run, to completion. Does nothing while another run is busy, the status is "disabled" or
// "ready", or the exit has begun (the state's `ending`); from the exit on its transfers end
// within about a second.
void check_for_update(const UpdateEnv& env);

}  // namespace vq::update
