// Absolute URLs read and serialised again as the URL Standard does it.
#include "vq/core/web_url.h"

#include <gtest/gtest.h>

namespace vq {
namespace {

TEST(ReserializeAbsoluteUrlTest, EachSchemeAsTheStandardWritesIt) {
  struct Row {
    const char* text;
    // None where the text is refused, such as a port over 65535 or a last IPv4 part over 255.
    std::optional<std::string> serialized;
  };
  // For http, EXAMPLE.com:80 loses its capitals and the default port, and /a/./b/../c resolves to
  // /a/c. In the https row backslashes act as slashes, and %41 in the host is decoded to A and
  // then lowered. The longest run of zeros in an IPv6 address is the one shortened, so
  // 1:0:0:2:0:0:0:3 becomes 1:0:0:2::3. The path foo:/.//p keeps its "/." because without it "//p"
  // would read back as a host.
  const Row rows[] = {
      {"velmora-quilex://auth/callback?state=s&code=c", "velmora-quilex://auth/callback?state=s&code=c"},
      {" \tVELMORA-QUILEX://Auth/x\n ", "velmora-quilex://Auth/x"},
      {"velmora-quilex://auth", "velmora-quilex://auth"},
      {"HTTP://EXAMPLE.com:80/a/./b/../c", "http://example.com/a/c"},
      {"https://ex%41mple.test\\a\\..\\b?x y#z`", "https://example.test/b?x%20y#z%60"},
      {"http://a@b:c@host/", "http://a%40b:c@host/"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[0:0:0:0:0:0:0:1]:8080", "http://[::1]:8080/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://example.test/\xC3\xA9?\xC3\xA9#\xC3\xA9", "http://example.test/%C3%A9?%C3%A9#%C3%A9"},
      {"foo://host:99/%2e/x/%2E%2e/y", "foo://host:99/y"},
      {"foo:/.//p", "foo:/.//p"},
      {"mailto:ana@example.test", "mailto:ana@example.test"},
      {"file://localhost/C|/x", "file:///C:/x"},
      {"file:x", "file:///x"},
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"1http://x", std::nullopt},
      {"http://", std::nullopt},
      {"http://user@/", std::nullopt},
      {"http://1.2.3.256/", std::nullopt},
      {"http://1.2.3.4.5/", std::nullopt},
      {"http://[1::2::3]/", std::nullopt},
      {"http://[::1/", std::nullopt},
      {"http://host:65536/", std::nullopt},
      {"foo://a b/", std::nullopt},
      {"foo://:80/", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(reserialize_absolute_url(row.text), row.serialized);
  }
}

}  // namespace
}  // namespace vq
