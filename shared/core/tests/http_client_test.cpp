/*
 * Pins down which service addresses are accepted, how form text is encoded and decoded, and how
 * failed transfers are reported. The address and text tests are tables that need no network. The
 * transfer tests use loopback: one finds no listener, the other talks to a fake download host over
 * HTTPS and records the order in which head and body callbacks arrive.
 */
#include "vq/core/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "vq/testing/temp_folder.h"
#include "vq/tools/fake_download_host.h"

namespace vq {
namespace {

TEST(HttpClientTest, ServiceAddressesArePlainHttpOnlyOnLoopback) {
  struct Row {
    std::string url;
    bool accepted;
  };
  std::vector<Row> rows = {
      {"https://accounts.example.com", true},
      {"http://127.0.0.1:54321", true},
      {"http://127.1.2.3", true},
      {"http://localhost:8080", true},
      {"http://[::1]:9000", true},
      {"http://accounts.example.com", false},
      {"http://127.0.0.1.example.com", false},
      {"http://10.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"https://user:pw@example.com", false},
      {"not a url", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    bool loopback = row.accepted && row.url.find("example") == std::string::npos;
    EXPECT_EQ(is_loopback_service_url(row.url), loopback);
    auto checked = check_service_url(row.url);
    EXPECT_EQ(checked.has_value(), row.accepted);
    if (!checked) {
      EXPECT_EQ(checked.error().message, "insecure service address: " + row.url);
    }
  }
}

TEST(HttpClientTest, OverridesFromTheEnvironmentAreLoopbackOnly) {
  struct Row {
    const char* value;  // null: unset
    bool https_only;
    std::optional<std::string> used;
  };
  // An empty value counts as unset. With https_only the plain loopback address is dropped as well,
  // and HTTPS alone does not help an address outside loopback.
  const Row rows[] = {
      {nullptr, false, std::nullopt},
      {"", false, std::nullopt},
      {"http://127.0.0.1:5000", false, "http://127.0.0.1:5000"},
      {"http://127.0.0.1:5000", true, std::nullopt},
      {"https://localhost:5000", true, "https://localhost:5000"},
      {"https://accounts.example.com", false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    if (row.value)
      ::setenv("VQ_TEST_SERVICE_URL", row.value, 1);
    else
      ::unsetenv("VQ_TEST_SERVICE_URL");
    EXPECT_EQ(loopback_override("VQ_TEST_SERVICE_URL", row.https_only, "test"), row.used);
  }
  ::unsetenv("VQ_TEST_SERVICE_URL");
}

TEST(HttpClientTest, FormUrlencodeAndPercentDecode) {
  // A space becomes a plus, and "é" is escaped byte by byte as its UTF-8 pair C3 A9.
  EXPECT_EQ(form_urlencode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  struct Row {
    std::string_view text;
    std::string plain, form;
  };
  // The two results differ only in the plus sign, which is a space in form text alone. A malformed
  // escape stays as written and decoding goes on behind it: "%zz%41" gives "%zzA".
  const Row rows[] = {
      {"a+b%26c%3dd%2F%C3%A9", "a+b&c=d/é", "a b&c=d/é"},
      {"%4", "%4", "%4"},
      {"%zz%41", "%zzA", "%zzA"},
      {"100%", "100%", "100%"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(percent_decode(row.text, false), row.plain) << row.text;
    EXPECT_EQ(percent_decode(row.text, true), row.form) << row.text;
  }
}

TEST(HttpClientTest, UnreachableHostIsANetworkFailure) {
  auto client =
      make_curl_http_client({"vq-test", std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)});
  HttpRequest request;
  request.url = "http://127.0.0.1:1/";  // port 1: nothing listens there
  auto reply = client->send(request);
  ASSERT_FALSE(reply);
  // A refused connection comes back as a failed result, not as a response with some status.
  EXPECT_EQ(reply.error().code, ErrorCode::kNetwork);
}

// What a resumed download relies on: the Range it asked for, the final head once and before any
// body byte, and a host that goes silent mid-body ended at the stall limit with its own text.
TEST(HttpClientTest, StreamedRangeGetsItsHeadFirstAndEndsAtTheStallLimit) {
  testing::TempFolder dir{"vq-http"};
  auto host = tools::FakeDownloadHost::start(dir.path() / "ca.pem");
  ASSERT_TRUE(host) << host.error().message;
  (*host)->serve("/file", std::string(300'000, 'x'));
  (*host)->stall_after("/file", 100'000);
  HttpTransferOptions transfer;
  // The same path was given to the host at its start, so the client checks the host's certificate
  // against that file.
  transfer.ca_file = dir.path() / "ca.pem";
  transfer.stall_timeout = std::chrono::milliseconds(1'000);
  transfer.https_only = true;
  auto client = make_curl_http_client({"vq-test", std::chrono::milliseconds(0), std::chrono::seconds(5)},
                                      std::move(transfer));

  std::vector<HttpResponse> heads;
  size_t received = 0;
  bool body_before_head = false;
  HttpRequest request;
  request.url = "https://" + (*host)->host() + "/file";
  request.range_from = 1'000;
  request.on_head = [&](const HttpResponse& head) {
    heads.push_back(head);
    return true;
  };
  request.on_body = [&](std::string_view chunk) {
    // Once set, the flag stays set, so a head that arrives late cannot hide a body chunk that came
    // before it.
    body_before_head = body_before_head || heads.empty();
    received += chunk.size();
    return true;
  };
  auto reply = client->send(request);

  // The call fails although a 206 head and part of the body were already delivered. What the
  // callbacks received is all the caller has to resume from.
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().code, ErrorCode::kNetwork);
  EXPECT_EQ(reply.error().message, "no data for 1 s");
  EXPECT_FALSE(body_before_head);
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].status, 206);
  // The last position is inclusive: 300,000 bytes end at 299999.
  EXPECT_EQ(heads[0].header("content-range"), "bytes 1000-299999/300000");
  // The stall counts bytes sent in this reply, not positions in the file. Starting at 1,000, these
  // are file bytes 1,000 to 100,999.
  EXPECT_EQ(received, 100'000u);
  // One request in total: the client did not retry on its own after the stall.
  ASSERT_EQ((*host)->requests().size(), 1u);
  EXPECT_EQ((*host)->requests()[0].range, "bytes=1000-");
}

}  // namespace
}  // namespace vq
