#include "page_bridge.h"

#include <gtest/gtest.h>

namespace vq::platform::detail {
namespace {

TEST(ParsePageCall, ReadsWellFormedCallsAndRefusesTheRest) {
  auto call = parse_page_call(R"({"id": 7, "cmd": "prefs_get", "payload": "{\"a\":1}"})");
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "prefs_get");
  EXPECT_EQ(call->payload, R"({"a":1})");

  const std::string_view malformed[] = {
      "",
      "not json",
      "[]",
      R"({"cmd": "x", "payload": "{}"})",
      R"({"id": -1, "cmd": "x", "payload": "{}"})",
      R"({"id": 1.5, "cmd": "x", "payload": "{}"})",
      R"({"id": 1, "cmd": 3, "payload": "{}"})",
      R"({"id": 1, "cmd": "x", "payload": {}})",
      R"({"id": 1, "cmd": "x", "payload": "{"})",
  };
  for (std::string_view text : malformed) {
    SCOPED_TRACE(std::string(text));
    EXPECT_FALSE(parse_page_call(text));
  }
}

TEST(IsAppUri, OnlyThePagesOwnOrigin) {
  struct Row {
    std::string_view uri;
    bool ours;
  };
  const Row rows[] = {
      {"quilex://localhost/index.html", true},
      {"quilex://localhost/index.html?view=reader", true},
      {"quilex://localhost", false},
      {"quilex://localhost.example/index.html", false},
      {"quilex://localhost@evil/index.html", false},
      {"quilex://other/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.uri));
    EXPECT_EQ(is_app_uri(row.uri), row.ours);
  }
}

TEST(BridgeScripts, CarryTextsAsStringLiterals) {
  // Whatever the texts hold, they stay inside one string literal of the evaluated script.
  EXPECT_EQ(reply_script(3, false, "a\"b\\c\n"),
            R"(window.__vqBridgeInternal && window.__vqBridgeInternal.reply(3, false, "a\"b\\c\n");)");
  EXPECT_EQ(event_script("x'); alert(1); ('", "null"),
            R"(window.__vqBridgeInternal && window.__vqBridgeInternal.emit("x'); alert(1); ('", "null");)");
  EXPECT_EQ(js_string_literal("\xff"), "\"\xef\xbf\xbd\"");  // invalid UTF-8 replaced, not thrown
}

}  // namespace
}  // namespace vq::platform::detail
