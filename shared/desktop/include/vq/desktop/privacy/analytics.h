#pragma once
// Product-analytics events: one request per event, sent at once, never queued or retried. The
// commands go through the consent gate first. Blocking (one HTTP request); run on a worker. Any thread.

#include <nlohmann/json.hpp>
#include <string_view>

#include "vq/core/command_args.h"
#include "vq/desktop/privacy/privacy_state.h"

namespace vq::privacy {

// Free maps: written with their keys in ascending byte order.
using SortedJson = nlohmann::json;

// {"$geoip_disable":true,"$process_person_profile":false,"app_version":...,"os":"linux"}.
SortedJson analytics_base_properties(std::string_view app_version);
// {"api_key","distinct_id","event","properties"}.
SortedJson build_capture_body(std::string_view token, std::string_view event, std::string_view distinct_id,
                              const SortedJson& properties);
// POST "{analytics url}/i/v0/e/". Fails with "not_configured" (no token; nothing is sent),
// "network" (no reply) or "server" (a status outside 200..299).
Result<void> capture_event(const PrivacyState& privacy, std::string_view event, std::string_view distinct_id,
                           const SortedJson& properties);

// Command "telemetry_event" {"name"}: "app_opened" or "reading_started". Answers null.
CommandResult telemetry_event(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);
// Command "error_report" {"code"}: 1 to 64 bytes of a-z, 0-9 and "_". Answers null.
CommandResult error_report(PrivacyState& privacy, account::AccountState& account, const CommandArgs& args);

}  // namespace vq::privacy
