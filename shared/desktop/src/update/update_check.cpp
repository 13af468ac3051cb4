/*
 * Carries one update check through from lookup to a verified installer kept in memory.
 * check_for_update claims the busy flag, publishes a status at each stage and stores the installer
 * as pending only after its signature and version were accepted. Failures in between end as a
 * failed status with a reason. The text helpers vet what the release record says before it is
 * shown: the version must have a plain form, and the notes lose their control characters.
 */
#include "vq/desktop/update/update_check.h"

#include "vq/base/diag.h"
#include "vq/core/text_rules.h"
#include "vq/core/utf8.h"
#include "vq/desktop/init.h"

namespace vq::update {
namespace {

// Spelled out because std::isalnum depends on the locale and is undefined for negative char
// values.
bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

// Accepts three dot-separated numbers with an optional suffix after "-" or "+". "1.2.3" and
// "1.2.3-beta.1" pass, while "1.2" and "v1.2.3" do not.
bool is_plain_version(std::string_view text) {
  if (text.empty() || text.size() > kVersionLimit) return false;
  for (char c : text) {
    if (!(is_ascii_alnum(c) || c == '.' || c == '-' || c == '+')) return false;
  }
  // Cut before counting, so dots inside the suffix are not taken for further parts. Without a
  // suffix the whole text is the core.
  const std::string_view core = text.substr(0, text.find_first_of("-+"));
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = core.find('.', start);
    const std::string_view part =
        core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches a leading, trailing or doubled dot, as in "1.2." where the last part is empty.
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

// Replaces a two-byte pattern in one pass, without looking at its own output again: "\r\r\n"
// becomes "\r\n". A pattern of any other length leaves the text as it is.
std::string collapse_pair(std::string_view text, std::string_view pattern, char with) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (pattern.size() == 2 && i + 1 < text.size() && text[i] == pattern[0] && text[i + 1] == pattern[1]) {
      out.push_back(with);
      i += 2;
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::string clean_release_notes(const std::optional<std::string>& notes) {
  if (!notes) return {};
  const std::string text = collapse_pair(*notes, "\r\n", '\n');
  std::vector<char32_t> kept;
  size_t i = 0;
  // The limit counts kept characters, not bytes, and applies before trimming, so leading blanks
  // use it up too.
  while (i < text.size() && kept.size() < kNotesLimit) {
    // Advances i itself, also past ill-formed bytes, so the continue below cannot loop forever.
    const char32_t c = next_scalar_checked(text, i);
    if (c == kIllFormedUtf8) continue;
    // Keeps tab, newline, printable ASCII and everything from U+00A0 up. A lone "\r", the other
    // control characters, DEL and U+0080 to U+009F are dropped.
    if (c == 0x09 || c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0x10FFFF)) kept.push_back(c);
  }
  size_t begin = 0, end = kept.size();
  while (begin < end && text::is_white_space(kept[begin])) ++begin;
  while (end > begin && text::is_white_space(kept[end - 1])) --end;
  std::string out;
  for (size_t k = begin; k < end; ++k) append_utf8(out, kept[k]);
  return out;
}

// Going over the cap makes the release invalid, while a broken transfer or a status outside 2xx
// counts as offline. The stop callback lets a shutdown cut the download short.
Result<std::vector<uint8_t>, UpdateFailReason> download_installer(HttpClient& client, const std::string& url,
                                                                  size_t cap, std::function<bool()> stop) {
  HttpRequest request;
  request.url = url;
  request.stop = std::move(stop);
  // Any other status is dropped unread: its body, however long, says nothing about the installer.
  request.accept_status = [](uint16_t status) { return status >= 200 && status <= 299; };
  CappedBody body = read_body_capped(client, std::move(request), cap);
  switch (body.outcome) {
    case BodyOutcome::kOverCap:
      return UpdateFailReason::kInvalid;
    case BodyOutcome::kReadError:
      return UpdateFailReason::kOffline;
    case BodyOutcome::kBytes:
      break;
  }
  if (body.status < 200 || body.status > 299) return UpdateFailReason::kOffline;
  return std::move(body.bytes);
}

void check_for_update(const UpdateEnv& env) {
  UpdateState& state = *env.state;
  // 1. The start test.
  {
    auto data = state.data.lock_even_if_poisoned();
    const UpdatePhase phase = data->status.phase;
    // The flag is tested and set under one lock, so two callers cannot both start. An installer
    // that is already waiting also prevents another check.
    if (state.ending.load() || data->busy || phase == UpdatePhase::kDisabled || phase == UpdatePhase::kReady)
      return;
    data->busy = true;
    // Taken at the start, so a check that fails counts as well. The monotonic clock is not moved
    // by changes to the system time.
    data->last_check = env.clock->monotonic();
  }
  set_update_status(state, *env.events, UpdateStatus::checking());

  // Returns the final status instead of publishing it, so that each early exit still reaches the
  // shared ending that clears the busy flag.
  const auto run = [&]() -> UpdateStatus {
    auto updater = Updater::create(env.settings);
    if (!updater) return UpdateStatus::failed(fail_reason_of(updater.error()));
    const auto ending = [&state] { return state.ending.load(); };
    auto checked = updater->check(ending);
    if (!checked) {
      diag::log("update", "release check failed: {}", checked.error().message);
      return UpdateStatus::failed(fail_reason_of(checked.error()));
    }
    // A successful check without a release means there is nothing to install, which is not a
    // failure.
    if (!checked->has_value()) return UpdateStatus::idle();
    ReleaseRecord release = std::move(**checked);
    if (!is_plain_version(release.version)) return UpdateStatus::failed(UpdateFailReason::kInvalid);
    UpdateOffer offer{release.version, clean_release_notes(release.notes)};
    set_update_status(state, *env.events, UpdateStatus::downloading(offer));

    HttpClientOptions options;
    options.user_agent = velmora_desktop::user_agent();
    options.connect_timeout = kUpdateConnectTimeout;
    options.timeout = std::chrono::milliseconds(0);  // the download may take as long as it keeps flowing
    const HttpTransferOptions transfer{kUpdateReadTimeout, env.settings.ca_file};
    std::unique_ptr<HttpClient> client =
        env.make_client ? env.make_client(options, transfer) : make_curl_http_client(options, transfer);
    if (!client) return UpdateStatus::failed(UpdateFailReason::kOther);
    auto bytes = download_installer(*client, release.url, kInstallerCap, ending);
    if (!bytes) return UpdateStatus::failed(bytes.error());
    // Runs on the very bytes that are stored afterwards, so what was verified is what becomes
    // pending.
    if (auto verified = updater->verify(release, *bytes); !verified) {
      diag::log("update", "installer refused: {}", verified.error().message);
      return UpdateStatus::failed(fail_reason_of(verified.error()));
    }
    // Stored before the ready status is published, so whoever sees that status finds the installer
    // in place. The release is moved away here; the offer has its own copy of the version.
    put_pending_update(state, PendingUpdate{std::move(release), std::move(*bytes)});
    return UpdateStatus::ready(std::move(offer));
  };
  // Remains the outcome if run throws, so the user sees a failure instead of an endless check.
  UpdateStatus outcome = UpdateStatus::failed(UpdateFailReason::kOther);
  try {
    outcome = run();
  } catch (...) {
    // The busy flag must come down whatever happened, or no check would ever start again.
    diag::log("update", "the update check failed unexpectedly");
  }

  // Published while still busy. If the flag were cleared first, a new check could start and have
  // its status overwritten by this older outcome.
  set_update_status(state, *env.events, outcome);
  state.data.lock_even_if_poisoned()->busy = false;
}

}  // namespace vq::update
