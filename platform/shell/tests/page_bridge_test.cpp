/*
 * Checks both directions of the page bridge: messages from the page are parsed, or refused with an
 * exact text, and replies and events to the page become script text. It also checks which
 * addresses count as the app's own and that the injected script equals its source file.
 */
#include "page_bridge.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vq/testing/files.h"

namespace vq::platform::detail {
namespace {

TEST(ParsePageCall, ReadsWellFormedCallsAndRefusesTheRest) {
  auto call = parse_page_call(R"({"id": 7, "cmd": "prefs_get", "payload": "{\"a\":1}"})");
  ASSERT_TRUE(call) << call.error().message;
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->command, "prefs_get");
  // The payload is JSON text carried inside a JSON string, so one level of escaping is gone after
  // parsing.
  EXPECT_EQ(call->payload, R"({"a":1})");

  // Each entry breaks one rule: the id must be present and a non-negative whole number, the
  // command must be a string, and the payload must be a string that itself holds valid JSON.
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

TEST(ParsePageCall, UnreadableCallsStillNameTheirId) {
  struct Row {
    std::string message;
    std::optional<uint64_t> id;
    const char* failure;
  };
  // The payload alone fills the limit, so the text around it puts the message over.
  const std::string huge =
      R"({"id":12,"cmd":"script_update","payload":")" + std::string(kMaxPageMessageBytes, 'a') + "\"}";
  // Ids 3 and 4 both carry a lone surrogate, the first inside the payload's own JSON and the
  // second in the outer message. The id is found only at the start of the message: id 7 is
  // recovered from a truncated call, but the 8 placed after "cmd" is not.
  const std::vector<Row> rows = {
      {huge, 12, "script too large"},
      {R"({"id":3,"cmd":"script_update","payload":"{\"body\":\"\\ud800\"}"})", 3,
       "malformed call: the arguments are not valid JSON text"},
      {"{\"id\":4,\"cmd\":\"script_update\",\"payload\":\"\\ud800\"}", 4,
       "malformed call: the arguments are not valid JSON text"},
      {R"({"id":5,"cmd":"x","payload":"{\"a\":NaN}"})", 5,
       "malformed call: the arguments are not valid JSON text"},
      {R"({"id":6,"cmd":"x","payload":"{\"a\":Infinity}"})", 6,
       "malformed call: the arguments are not valid JSON text"},
      {R"({"id":7,"cmd":"x","payload":"{\"a\":)", 7, "malformed call: the arguments are not valid JSON text"},
      {R"({"cmd":"x","id":8})", std::nullopt, "malformed call: the arguments are not valid JSON text"},
      {"garbage", std::nullopt, "malformed call: the arguments are not valid JSON text"},
  };
  for (const Row& row : rows) {
    // Cut short so that the oversized message does not flood a failure report.
    SCOPED_TRACE(row.message.substr(0, 60));
    auto call = parse_page_call(row.message);
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().message, row.failure);
    EXPECT_EQ(leading_call_id(row.message), row.id);
  }
}

TEST(IsAppUri, OnlyThePagesOwnOrigin) {
  struct Row {
    std::string_view uri;
    bool ours;
  };
  // The slash after the host is required; without it, hosts that merely begin with "localhost"
  // would match as well.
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

TEST(BridgeScripts, InjectTheBridgeFileByteForByte) {
  const std::string file = vq::testing::read_file(VQ_PAGE_BRIDGE_JS);
  ASSERT_FALSE(file.empty()) << "cannot read " << VQ_PAGE_BRIDGE_JS;
  EXPECT_EQ(bridge_script(), file);
  EXPECT_TRUE(bridge_script().starts_with("(() => {")) << "the file is one self-calling function";
}

TEST(BridgeScripts, CarryTextsAsStringLiterals) {
  // Whatever the texts hold, they stay inside one string literal of the evaluated script.
  EXPECT_EQ(reply_script(3, false, "a\"b\\c\n"),
            R"(window.__vqBridgeInternal && window.__vqBridgeInternal.reply(3, false, "a\"b\\c\n");)");
  // Single quotes and brackets need no escaping, because the literal is delimited by double
  // quotes.
  EXPECT_EQ(event_script("x'); alert(1); ('", "null"),
            R"(window.__vqBridgeInternal && window.__vqBridgeInternal.emit("x'); alert(1); ('", "null");)");
  EXPECT_EQ(js_string_literal("\xff"), "\"\xef\xbf\xbd\"");  // invalid UTF-8 replaced, not thrown
}

}  // namespace
}  // namespace vq::platform::detail
