/*
 * Fetches server notices, checks them strictly and keeps the accepted list for later link opening.
 * notices_server asks the backend, accept_notices parses and tests the reply as a whole, and the
 * result is both stored in the shared state and returned as JSON. One bad notice refuses the
 * entire reply, and the list stored earlier then stays in place.
 */
#include "vq/desktop/notices/notices.h"

#include "vq/core/account/account_util.h"
#include "vq/core/documents_text.h"
#include "vq/core/strict_json.h"
#include "vq/core/text_rules.h"
#include "vq/core/web_url.h"
#include "vq/desktop/account/account_service.h"

namespace vq::desktop {
namespace {

constexpr size_t kMaxNotices = 20;
constexpr size_t kTitleLimit = 120;
constexpr size_t kBodyLimit = 200;
constexpr size_t kLinkLimit = 300;
constexpr size_t kVisibleFromBytes = 40;

Result<ServerNotice> read_notice(const json::Value& v) {
  if (!v.is_object()) return unexpected("server");
  ServerNotice n;
  // The returned reader writes through a reference into n, so it must not be used after n is gone.
  auto text_into = [](std::string& field) {
    return [&field](const json::Value& value) -> Result<void> {
      if (!value.is_string()) return unexpected("server");
      field = value.string_value();
      return ok();
    };
  };
  json::RecordReader reader("ServerNotice",
                            {{"id", text_into(n.id)},
                             {"kind",
                              [&](const json::Value& value) -> Result<void> {
                                if (!value.is_string()) return unexpected("server");
                                const std::string& s = value.string_value();
                                // A closed list: a kind added on the server makes the whole reply
                                // fail here until it is added to this test.
                                if (s != "news" && s != "maintenance" && s != "important")
                                  return unexpected("server");
                                n.kind = s;
                                return ok();
                              }},
                             {"title", text_into(n.title)},
                             {"body", text_into(n.body)},
                             {"link",
                              [&](const json::Value& value) -> Result<void> {
                                // A null link is treated like an absent one and leaves the field
                                // empty.
                                if (value.is_null()) return ok();
                                if (!value.is_string()) return unexpected("server");
                                n.link = value.string_value();
                                return ok();
                              },
                              json::Presence::kOptional},
                             {"visibleFrom", text_into(n.visible_from)}},
                            false);
  VQ_TRY_VOID(reader.read(v));
  return n;
}

bool notice_passes(const ServerNotice& n, std::string_view domain) {
  return account::is_uuid_text(n.id) && is_clean_text(n.title, kTitleLimit) &&
         is_clean_text(n.body, kBodyLimit) && (!n.link || notice_link_passes(*n.link, domain)) &&
         n.visible_from.size() <= kVisibleFromBytes;
}

}  // namespace

std::string_view notice_link_domain() { return VQ_NOTICE_LINK_DOMAIN; }

// Limits count characters, not bytes, and are measured after trimming, so a title of 120
// characters with spaces around it still passes. Text of nothing but whitespace fails. The
// caller's text itself is not changed.
bool is_clean_text(std::string_view text, size_t limit) {
  std::string_view t = text::trim(text);
  if (t.empty() || count_chars(t) > limit) return false;
  return !text::has_control(t, true);
}

bool notice_link_passes(std::string_view link, std::string_view domain) {
  if (count_chars(link) > kLinkLimit) return false;
  auto url = parse_web_url(link);
  if (!url || url->scheme != "https" || url->host.empty()) return false;
  const std::string& host = url->host;
  // Accepts the domain itself or a subdomain, where the character before the suffix must be a dot.
  // For example.org, "news.example.org" has a dot at index 16 - 11 - 1 = 4 and passes;
  // "badexample.org" has a "d" at index 2 and fails.
  const bool on_domain = host == domain || (host.size() > domain.size() + 1 && host.ends_with(domain) &&
                                            host[host.size() - domain.size() - 1] == '.');
  return on_domain && url->username.empty() && url->password.empty() && !url->port;
}

Result<std::vector<ServerNotice>> accept_notices(const json::Value& reply, std::string_view domain) {
  if (!reply.is_array()) return unexpected("server");
  std::vector<ServerNotice> out;
  for (const auto& element : reply.items()) {
    auto notice = read_notice(element);
    if (!notice) return unexpected("server");
    out.push_back(std::move(*notice));
  }
  // A list that is too long is refused, not cut: 20 notices pass, 21 do not. An empty list is
  // valid.
  if (out.size() > kMaxNotices) return unexpected("server");
  for (const auto& n : out)
    if (!notice_passes(n, domain)) return unexpected("server");
  return out;
}

nlohmann::ordered_json notices_json(const std::vector<ServerNotice>& notices) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& n : notices) {
    nlohmann::ordered_json o;
    o["id"] = n.id;
    o["kind"] = n.kind;
    o["title"] = n.title;
    o["body"] = n.body;
    o["link"] = json::json_or_null(n.link);
    o["visibleFrom"] = n.visible_from;
    out.push_back(std::move(o));
  }
  return out;
}

CommandResult notices_server(account::AccountState& account, NoticesState& notices, std::string_view domain) {
  auto reply = account::backend_rpc(account, "current_notices", nlohmann::ordered_json::object(),
                                    account::RpcReplyText::kStrictUtf8);
  // Passes on the error's code alone, without any further detail.
  if (!reply) return unexpected(std::string(reply.error().code()));
  VQ_TRY(auto accepted, accept_notices(*reply, domain));
  // Stored before the answer is returned, so an id the caller receives can already be found by
  // notices_open_link.
  VQ_TRY_VOID(notices.notices.with([&](std::vector<ServerNotice>& list) { list = accepted; }));
  return notices_json(accepted);
}

}  // namespace vq::desktop
