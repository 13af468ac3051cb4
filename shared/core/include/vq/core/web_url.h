#pragma once
// The parts of an absolute http or https URL as the WHATWG URL Standard's parser gives them, for
// the rules that decide whether a link from a remote service may be opened. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

struct WebUrl {
  std::string scheme;  // lower case: "http" or "https"
  std::string username, password;
  std::string host;              // serialized: lower-case ASCII (IDNA applied), or "[...]"
  std::optional<uint16_t> port;  // none when absent or the scheme's default
};

// None when the text does not parse as an absolute URL, or its scheme is neither http nor https.
std::optional<WebUrl> parse_web_url(std::string_view text);

}  // namespace vq
