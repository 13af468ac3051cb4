/*
 * Sends analytics events, each gated by the consent for its purpose. telemetry_event and
 * error_report read their argument and hand send_gated a builder; it checks consent, builds the
 * event and passes it to capture_event, which posts it and judges the status. capture_event does
 * not check consent itself, so a direct caller must have done so.
 */
#include "vq/desktop/privacy/analytics.h"

#include "vq/base/json_text.h"
#include "vq/core/command_guard.h"
#include "vq/desktop/privacy/privacy_commands.h"

namespace vq::privacy {

namespace {

// Accepts 1 to 64 characters from a-z, 0-9 and underscore: "disk_full_2" passes, "Disk full" does
// not. This keeps free text out of the error event.
bool valid_error_code(std::string_view code) {
  if (code.empty() || code.size() > 64) return false;
  for (char c : code) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

CommandResult send_gated(PrivacyState& privacy, account::AccountState& account, ConsentPurpose purpose,
                         const std::function<Result<std::pair<std::string, SortedJson>>()>& build) {
  return guard_command("analytics event", [&]() -> CommandResult {
    // Consent comes before the builder, so without it a bad event name gets the consent error, not
    // "bad_event". The analytics id is taken from that same consent result.
    VQ_TRY(auto consent, require_consent(account, privacy, purpose));
    VQ_TRY(auto event, build());
    VQ_TRY_VOID(capture_event(privacy, event.first, consent.analytics_id, event.second));
    return nlohmann::ordered_json(nullptr);
  });
}

}  // namespace

// Returns a new object on every call, so a caller can add fields of its own, as error_report does.
SortedJson analytics_base_properties(std::string_view app_version) {
  SortedJson p = SortedJson::object();
  p["app_version"] = app_version;
  p["os"] = "linux";
  p["$geoip_disable"] = true;
  p["$process_person_profile"] = false;
  return p;
}

SortedJson build_capture_body(std::string_view token, std::string_view event, std::string_view distinct_id,
                              const SortedJson& properties) {
  SortedJson body = SortedJson::object();
  body["api_key"] = token;
  body["event"] = event;
  body["distinct_id"] = distinct_id;
  body["properties"] = properties;
  return body;
}

Result<void> capture_event(const PrivacyState& privacy, std::string_view event, std::string_view distinct_id,
                           const SortedJson& properties) {
  // Without a token nothing is sent, and the dereference below relies on this test.
  if (!privacy.analytics_token()) return unexpected("not_configured");
  HttpRequest request;
  request.method = "POST";
  request.url = privacy.analytics_url() + "/i/v0/e/";
  request.headers = {{"content-type", "application/json"}};
  request.body = compact_json(build_capture_body(*privacy.analytics_token(), event, distinct_id, properties));
  // The status alone answers: the transfer ends at the headers and the body is never read.
  request.accept_status = [](uint16_t) { return false; };
  auto reply = privacy.client().send(request);
  // No reply at all is "network"; a reply outside 200 to 299 is "server". So 204 succeeds and 404
  // fails as "server".
  if (!reply) return unexpected("network");
  if (reply->status < 200 || reply->status > 299) return unexpected("server");
  return {};
}

CommandResult telemetry_event(PrivacyState& privacy, account::AccountState& account,
                              const CommandArgs& args) {
  VQ_TRY(std::string name, args.required("name", json::read_string));
  return send_gated(privacy, account, ConsentPurpose::kUsageStats,
                    [&]() -> Result<std::pair<std::string, SortedJson>> {
                      // Two fixed names are accepted, so the frontend cannot send arbitrary event
                      // names.
                      if (name != "app_opened" && name != "reading_started") return unexpected("bad_event");
                      return std::pair{name, analytics_base_properties(privacy.app_version())};
                    });
}

CommandResult error_report(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args) {
  VQ_TRY(std::string code, args.required("code", json::read_string));
  return send_gated(privacy, account, ConsentPurpose::kErrorReports,
                    [&]() -> Result<std::pair<std::string, SortedJson>> {
                      if (!valid_error_code(code)) return unexpected("bad_code");
                      auto properties = analytics_base_properties(privacy.app_version());
                      properties["error_code"] = code;
                      return std::pair{std::string("app_error"), std::move(properties)};
                    });
}

}  // namespace vq::privacy
