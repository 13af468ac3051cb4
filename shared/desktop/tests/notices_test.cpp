// Server notices: the text and link rules, the all-or-nothing acceptance and the kept list.
#include "vq/desktop/notices/notices.h"

#include <gtest/gtest.h>

#include <functional>

#include "privacy_fixture.h"

namespace vq::desktop {
namespace {

using nlohmann::json;

// Links may point to this host or to a subdomain of it. The tests pass it in with each call, as
// the rules take the domain as a parameter.
constexpr std::string_view kDomain = "velmora.app";

// The text is judged after the white space around it is removed, so a tab at the ends passes and
// one inside fails. A line feed is the one control character these rows allow inside.
TEST(NoticeRules, CleanText) {
  struct Case {
    std::string text;
    size_t limit;
    bool passes;
  };
  // 121 letters between two spaces still fail at 120, because trimming removes only the spaces.
  // The row with \x7f is split into two literals since a hex escape would otherwise take the
  // following b as another digit.
  const std::vector<Case> cases = {
      {"  word  ", 120, true},
      {"   ", 120, false},
      {"", 120, false},
      {std::string(120, 'x'), 120, true},
      {" " + std::string(121, 'x') + " ", 120, false},
      {"\tword\t", 120, true},
      {"a\tb", 120, false},
      {"a\rb", 120, false},
      {"line\nline", 200, true},
      {"a\u0085b", 120, false},
      {"a\x7f"
       "b",
       120, false},
      {[] {
         // The letter takes two bytes in UTF-8, so the text has 400 bytes but 200 characters.
         // Passing at a limit of 200 shows that characters are counted.
         std::string s;
         for (int i = 0; i < 200; ++i) s += "\u00e9";
         return s;
       }(),
       200, true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_clean_text(c.text, c.limit), c.passes) << c.text.substr(0, 20);
}

TEST(NoticeRules, LinkRule) {
  struct Case {
    std::string link;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"https://velmora.app/news", true},
      {"https://blog.velmora.app/a?b#c", true},
      {"HTTPS://Blog.Velmora.APP/x", true},
      {"https://velmora.app:443/x", true},
      {"https://velmora.app:444/x", false},
      {"https://velmora.app:/x", true},
      {"http://velmora.app/x", false},
      {"https://user@velmora.app/x", false},
      {"https://user:pw@velmora.app/x", false},
      {"https://:pw@velmora.app/x", false},
      {"https://evilvelmora.app/x", false},
      {"https://velmora.app.evil.com/x", false},
      {"https://velmora.app./x", false},
      {"https://evil.com/velmora.app", false},
      {"https://evil.com\\@velmora.app", false},
      {"https://%76elmora.app/", true},
      {"https://velmora.app", true},
      {"velmora.app/x", false},
      {"", false},
      {"https://", false},
      {"https://velmora.app/" + std::string(280, 'p'), true},
      {"https://velmora.app/" + std::string(281, 'p'), false},
      {"https://[::1]/", false},
      {"javascript:alert(1)//velmora.app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_link_passes(c.link, kDomain), c.passes) << c.link;
}

// A notice that passes all the rules. The tests change one thing at a time in a copy, so a refusal
// can be traced to that change.
json notice() {
  return {{"id", "11111111-2222-4333-8444-555555555555"},
          {"kind", "news"},
          {"title", "New"},
          {"body", "Body"},
          {"link", "https://velmora.app/n"},
          {"visibleFrom", "2026-01-01"}};
}

TEST(NoticeRules, AcceptanceAllOrNothing) {
  // The reply is built as text by a function, which lets a row hold JSON that a json object could
  // not represent.
  struct Case {
    const char* what;
    std::function<std::string()> reply;
    bool accepted;
  };
  // Puts an untouched notice before the changed one, so a refused row also shows that one bad
  // notice rejects the good one beside it. The change is captured by value because the returned
  // function outlives this call.
  auto one = [](std::function<void(json&)> change) {
    return [change] {
      json n = notice();
      change(n);
      return json::array({notice(), n}).dump();
    };
  };
  // The id is checked for its form (36 bytes, hex digits of either case), but visibleFrom only for
  // its length: forty times "1" and an empty string pass, 41 bytes do not. A link may be missing
  // or null, but not empty.
  const std::vector<Case> cases = {
      {"two good notices", one([](json&) {}), true},
      {"no link key", one([](json& n) { n.erase("link"); }), true},
      {"link null", one([](json& n) { n["link"] = nullptr; }), true},
      {"empty link", one([](json& n) { n["link"] = ""; }), false},
      {"extra key", one([](json& n) { n["extra"] = 1; }), false},
      {"kind News", one([](json& n) { n["kind"] = "News"; }), false},
      {"upper-case id", one([](json& n) { n["id"] = "11111111-2222-4333-8444-55555555555A"; }), true},
      {"id of 37 bytes", one([](json& n) { n["id"] = "11111111-2222-4333-8444-5555555555555"; }), false},
      {"id with g", one([](json& n) { n["id"] = "g1111111-2222-4333-8444-555555555555"; }), false},
      {"visibleFrom of 40 bytes", one([](json& n) { n["visibleFrom"] = std::string(40, '1'); }), true},
      {"visibleFrom of 41 bytes", one([](json& n) { n["visibleFrom"] = std::string(41, '1'); }), false},
      {"visibleFrom empty", one([](json& n) { n["visibleFrom"] = ""; }), true},
      {"title missing", one([](json& n) { n.erase("title"); }), false},
      {"title a number", one([](json& n) { n["title"] = 3; }), false},
      {"repeated key",
       [] {
         // Cuts off the closing brace and appends a second title, since a json object keeps one
         // value per key.
         std::string s = notice().dump();
         return "[" + s.substr(0, s.size() - 1) + R"(,"title":"again"})" + "]";
       },
       false},
      {"an object", [] { return notice().dump(); }, false},
      {"20 notices",
       [] {
         json a = json::array();
         for (int i = 0; i < 20; ++i) a.push_back(notice());
         return a.dump();
       },
       true},
      {"21 notices",
       [] {
         // One more than the accepted 20. The notices are all valid, so only their number can
         // cause the refusal.
         json a = json::array();
         for (int i = 0; i < 21; ++i) a.push_back(notice());
         return a.dump();
       },
       false},
  };
  for (const auto& c : cases) {
    auto v = vq::json::parse(c.reply());
    // Parsing must succeed even for the refused rows, including the repeated key, so that the
    // verdict comes from accept_notices and not from the parser.
    ASSERT_TRUE(v) << c.what;
    EXPECT_EQ(accept_notices(*v, kDomain).has_value(), c.accepted) << c.what;
  }
}

class NoticesServerTest : public privacy::PrivacyTest {
 protected:
  // Replaces the previous answer for the notices procedure. For other requests nullopt hands over
  // to the scripted consents answers. Status and body are captured by value because the function
  // is called after this one has returned.
  void answer(int status, std::string body) {
    service_->custom = [status, body](const HttpRequest& r) -> std::optional<Result<HttpResponse>> {
      if (!r.url.ends_with("/rest/v1/rpc/current_notices")) return std::nullopt;
      HttpResponse reply;
      reply.status = static_cast<uint16_t>(status);
      reply.body = body;
      return Result<HttpResponse>(reply);
    };
  }
  std::vector<ServerNotice> kept() { return *notices_.notices.lock().value(); }
  NoticesState notices_;
};

TEST_F(NoticesServerTest, KeepsTheLastAcceptedList) {
  // Gives the account a session and the ready phase before the first request for notices.
  sign_in();
  answer(200, json::array({notice()}).dump());
  auto first = notices_server(*account_, notices_, kDomain);
  ASSERT_TRUE(first) << first.error().message;
  // The keys come back in a fixed order starting with id, while the service's reply had them
  // sorted by name, as nlohmann::json does. The result is therefore written anew and not passed
  // through.
  EXPECT_EQ(first->dump(), R"([{"id":"11111111-2222-4333-8444-555555555555","kind":"news","title":"New",)"
                           R"("body":"Body","link":"https://velmora.app/n","visibleFrom":"2026-01-01"}])");
  // The procedure takes no arguments, but the request still carries an empty JSON object.
  EXPECT_EQ(service_->requests.back().body.value_or(""), "{}");

  struct Failure {
    int status;
    std::string body;
    const char* code;
  };
  json bad = notice();
  bad["link"] = "https://evil.example/";
  // The first row pairs a good notice with one whose link leaves the domain. The fourth swaps the
  // "e" in the title "New" for the byte 0xff, which is never valid in UTF-8. The last three show
  // how a status becomes an error: 429 and 400 have their own, 503 shares "server" with the
  // unusable replies.
  const std::vector<Failure> failures = {
      {200, json::array({notice(), bad}).dump(), "server"},
      {200, "{}", "server"},
      {200, "", "server"},
      {200, json::array({notice()}).dump().replace(json::array({notice()}).dump().find("New"), 3, "N\xffw"),
       "server"},
      {429, R"({"message":"slow down"})", "rate_limited"},
      {400, R"({"message":"bad"})", "rejected"},
      {503, R"({"message":"down"})", "server"},
  };
  for (const auto& f : failures) {
    answer(f.status, f.body);
    auto r = notices_server(*account_, notices_, kDomain);
    // An unexpected success turns into "accepted", which matches none of the listed errors and so
    // fails the row.
    EXPECT_EQ(r ? std::string("accepted") : r.error().message, f.code) << f.body;
    EXPECT_EQ(kept().size(), 1u) << "a failure keeps the previous list";
  }
  // An empty array is a valid reply and not a failure, so it replaces the kept notice with
  // nothing.
  answer(200, "[]");
  auto empty = notices_server(*account_, notices_, kDomain);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->dump(), "[]");
  EXPECT_TRUE(kept().empty());
}

}  // namespace
}  // namespace vq::desktop
