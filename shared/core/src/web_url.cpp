#include "vq/core/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include "vq/base/ascii.h"
#include "vq/core/http_client.h"

namespace vq {
namespace {

struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// UTS #46 ToASCII with the URL Standard's flags (CheckBidi, CheckJoiners, nontransitional, no
// STD3 rules, no DNS length check, no hyphen check).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaDeleter> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status) || !idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n) + 1, '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  if (input.empty() || !ascii::is_alpha(input[0])) return std::nullopt;
  size_t colon = 0;
  while (colon < input.size() && (ascii::is_alpha(input[colon]) || ascii::is_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  WebUrl url;
  for (size_t i = 0; i < colon; ++i) url.scheme.push_back(ascii::lower(input[i]));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  // Special schemes skip any run of slashes and backslashes before the authority.
  size_t pos = colon + 1;
  while (pos < input.size() && (input[pos] == '/' || input[pos] == '\\')) ++pos;
  size_t end = pos;
  while (end < input.size() && input[end] != '/' && input[end] != '\\' && input[end] != '?' &&
         input[end] != '#')
    ++end;
  std::string_view authority = std::string_view(input).substr(pos, end - pos);

  size_t at = authority.rfind('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    std::string_view credentials = authority.substr(0, at);
    size_t sep = credentials.find(':');
    url.username = std::string(credentials.substr(0, sep));
    if (sep != std::string_view::npos) url.password = std::string(credentials.substr(sep + 1));
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;
  }

  std::string_view host_text = host_port;
  std::optional<std::string_view> port_text;
  bool brackets = false;
  for (size_t i = 0; i < host_port.size(); ++i) {
    if (host_port[i] == '[') brackets = true;
    if (host_port[i] == ']') brackets = false;
    if (host_port[i] == ':' && !brackets) {
      host_text = host_port.substr(0, i);
      port_text = host_port.substr(i + 1);
      break;
    }
  }
  if (host_text.empty()) return std::nullopt;

  if (port_text && !port_text->empty()) {
    uint32_t value = 0;
    for (char c : *port_text) {
      if (!ascii::is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) return std::nullopt;
    }
    const uint32_t default_port = url.scheme == "https" ? 443 : 80;
    if (value != default_port) url.port = static_cast<uint16_t>(value);
  }

  if (host_text.front() == '[') {
    if (host_text.back() != ']') return std::nullopt;
    url.host = std::string(host_text);
    return url;
  }
  auto ascii = domain_to_ascii(percent_decode(host_text, false));
  if (!ascii) return std::nullopt;
  if (std::any_of(ascii->begin(), ascii->end(),
                  [](char c) { return forbidden_domain_char(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  url.host = std::move(*ascii);
  return url;
}

}  // namespace vq
