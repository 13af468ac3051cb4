#include "vq/desktop/update/update_check.h"

#include "vq/base/diag.h"
#include "vq/desktop/init.h"

namespace vq::update {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The next scalar value at `i` (advancing it); U+FFFD-free: an ill-formed byte gives 0xFFFFFFFF.
char32_t next_scalar(std::string_view s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  }
  if ((c & 0xE0) == 0xC0) {
    n = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFFFFFF;
  }
  if (i + n >= s.size()) {
    i = s.size();
    return 0xFFFFFFFF;
  }
  for (size_t k = 1; k <= n; ++k) {
    const auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      i += k;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += n + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

bool is_plain_version(std::string_view text) {
  if (text.empty() || text.size() > kVersionLimit) return false;
  for (char c : text) {
    if (!(is_ascii_alnum(c) || c == '.' || c == '-' || c == '+')) return false;
  }
  const std::string_view core = text.substr(0, text.find_first_of("-+"));
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = core.find('.', start);
    const std::string_view part =
        core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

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
  while (i < text.size() && kept.size() < kNotesLimit) {
    const char32_t c = next_scalar(text, i);
    if (c == 0xFFFFFFFF) continue;
    if (c == 0x09 || c == 0x0A || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0x10FFFF)) kept.push_back(c);
  }
  size_t begin = 0, end = kept.size();
  while (begin < end && is_white_space(kept[begin])) ++begin;
  while (end > begin && is_white_space(kept[end - 1])) --end;
  std::string out;
  for (size_t k = begin; k < end; ++k) append_utf8(out, kept[k]);
  return out;
}

Result<std::vector<uint8_t>, UpdateFailReason> download_installer(HttpClient& client, const std::string& url,
                                                                  size_t cap) {
  HttpRequest request;
  request.url = url;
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
    if (data->busy || phase == UpdatePhase::kDisabled || phase == UpdatePhase::kReady) return;
    data->busy = true;
    data->last_check = env.clock->monotonic();
  }
  set_update_status(state, *env.events, UpdateStatus::checking());

  const auto run = [&]() -> UpdateStatus {
    auto updater = Updater::create(env.settings);
    if (!updater) return UpdateStatus::failed(fail_reason_of(updater.error()));
    auto checked = updater->check();
    if (!checked) {
      diag::log("update", "release check failed: {}", checked.error().message);
      return UpdateStatus::failed(fail_reason_of(checked.error()));
    }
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
    auto bytes = download_installer(*client, release.url);
    if (!bytes) return UpdateStatus::failed(bytes.error());
    if (auto verified = updater->verify(release, *bytes); !verified) {
      diag::log("update", "installer refused: {}", verified.error().message);
      return UpdateStatus::failed(fail_reason_of(verified.error()));
    }
    put_pending_update(state, PendingUpdate{std::move(release), std::move(*bytes)});
    return UpdateStatus::ready(std::move(offer));
  };
  UpdateStatus outcome = UpdateStatus::failed(UpdateFailReason::kOther);
  try {
    outcome = run();
  } catch (...) {
    // The busy flag must come down whatever happened, or no check would ever start again.
    diag::log("update", "the update check failed unexpectedly");
  }

  set_update_status(state, *env.events, outcome);
  state.data.lock_even_if_poisoned()->busy = false;
}

}  // namespace vq::update
