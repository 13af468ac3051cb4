#pragma once
// Absolute URLs as the WHATWG URL Standard's parser reads them: the parts of an http or https URL
// for the rules that decide whether a link from a remote service may be opened, and any absolute
// URL serialised again. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

struct WebUrl {
  std::string scheme;  // lower case: "http" or "https"
  std::string username, password;
  std::string host;              // serialized: lower-case ASCII (IDNA applied), or "[...]"
  std::optional<uint16_t> port;  // none when absent or the scheme's default
};

// None when the text does not parse as an absolute URL, or its scheme is neither http nor https.
std::optional<WebUrl> parse_web_url(std::string_view text);

// Any absolute URL (every scheme, special or not) read by the URL Standard's basic parser without a
// base, and serialised again: the scheme and special hosts in lower case, dot segments resolved,
// default ports dropped, the characters each component may not hold percent-encoded. None when
// the text is not a valid absolute URL.
std::optional<std::string> reserialize_absolute_url(std::string_view text);

}  // namespace vq
