/*
 * Defines the desktop command set and builds the table that answers it. One list holds the names,
 * and a second holds the specs: run mode, needed states and arguments. Both must carry the same
 * names, because is_desktop_command reads the first and the table is built from the second.
 * make_desktop_commands turns the specs into a CommandTable and sets some of the bodies. A command
 * still without one after that passes its checks and then answers as not found, until set_body
 * supplies it. Bodies run after the table has checked states and arguments, so they may rely on
 * both.
 */
#include "vq/desktop/desktop_commands.h"

#include <array>

#include "vq/desktop/service_states.h"
#include "vq/desktop/startup_status.h"
#include "vq/desktop/state_keys.h"

namespace vq::desktop {
namespace {

// The size is written out: a name too many fails to compile, while one too few leaves an empty
// entry that is_desktop_command would match against an empty name. Change the number together with
// the list.
constexpr std::array<std::string_view, 40> kNames = {"account_status",
                                                     "account_start_google",
                                                     "account_start_microsoft",
                                                     "account_email_send",
                                                     "account_email_verify",
                                                     "account_refresh",
                                                     "account_legal_texts",
                                                     "account_legal_current",
                                                     "account_accept_legal",
                                                     "account_revoke_device",
                                                     "account_revoke_others",
                                                     "account_sign_out",
                                                     "account_export",
                                                     "account_delete_send_code",
                                                     "account_delete",
                                                     "account_set_language",
                                                     "startup_status",
                                                     "startup_start_over",
                                                     "privacy_status",
                                                     "privacy_save",
                                                     "telemetry_event",
                                                     "error_report",
                                                     "feedback_send",
                                                     "feedback_list",
                                                     "feedback_reply",
                                                     "survey_fetch",
                                                     "survey_shown",
                                                     "survey_dismiss",
                                                     "survey_send",
                                                     "update_status",
                                                     "update_check",
                                                     "update_install",
                                                     "update_open_download",
                                                     "about_open",
                                                     "about_route",
                                                     "notices_server",
                                                     "notices_open_link",
                                                     "autostart_get",
                                                     "autostart_set",
                                                     "window_snap_layouts"};

constexpr RunMode kInline = RunMode::kInline;
constexpr RunMode kTask = RunMode::kTask;

// The first text is the field name reported when the state is missing, the second the key looked
// up in the registry. Startup and update share the field name "state" but not the key constant.
const StateSpec kAccount{"account", states::kAccount};
const StateSpec kPrivacy{"privacy", states::kPrivacy};
const StateSpec kNotices{"notices", states::kNotices};
const StateSpec kStartup{"state", states::kStartup};
const StateSpec kUpdate{"state", states::kUpdate};

// The consents file's two writers, this command and the synchronisation, queue here one behind the
// other: a save waiting for a synchronisation's requests waits in the queue, not on a worker.
constexpr std::string_view kConsentsSequence = "consents";

// Shorthand for an argument with just a key and a type. One that needs more, such as the survey
// answers, is spelled out in full.
ArgSpec text(std::string_view key) { return {key, ArgType::kText}; }
ArgSpec boolean(std::string_view key) { return {key, ArgType::kBoolean}; }

}  // namespace

std::span<const std::string_view> desktop_command_names() { return kNames; }

// Exact, case-sensitive match: "account_status" is found, "Account_status" is not. A true answer
// means the name is listed, not that its body has been set.
bool is_desktop_command(std::string_view name) {
  for (std::string_view entry : kNames) {
    if (entry.size() == name.size() && entry == name) return true;
  }
  return false;
}

// States are checked in row order, then arguments, so the first one that fails decides the error.
// The survey answers are declared as a record but carry array_check, which takes the place of the
// map test in check_argument: a list is accepted and a map refused.
std::vector<CommandSpec> desktop_command_specs() {
  // Privacy comes first, so when both states are missing the error names privacy. Both are listed
  // because the functions behind these rows, such as feedback_send, take both.
  const std::vector<StateSpec> privacy{kPrivacy, kAccount};
  return {
      {"account_status", kInline, {kAccount}, {}},
      {"account_start_google", kInline, {kAccount}, {text("browser")}},
      {"account_start_microsoft", kInline, {kAccount}, {text("browser")}},
      {"account_email_send", kTask, {kAccount}, {text("email")}},
      {"account_email_verify", kTask, {kAccount}, {text("code")}},
      {"account_refresh", kTask, {kAccount}, {}},
      {"account_legal_texts", kTask, {kAccount}, {}},
      {"account_legal_current", kTask, {kAccount}, {}},
      {"account_accept_legal", kTask, {kAccount}, {boolean("ageConfirmed")}},
      {"account_revoke_device", kTask, {kAccount}, {text("deviceId")}},
      {"account_revoke_others", kTask, {kAccount}, {}},
      {"account_sign_out", kTask, {kAccount}, {}},
      {"account_export", kTask, {kAccount}, {}},
      {"account_delete_send_code", kTask, {kAccount}, {text("lang")}},
      {"account_delete", kTask, {kAccount}, {}},
      {"account_set_language", kTask, {kAccount}, {text("lang")}},
      {"startup_status", kInline, {kStartup}, {}},
      {"startup_start_over", kInline, {kStartup}, {}},
      {"privacy_status", kInline, privacy, {}},
      {"privacy_save",
       kTask,
       privacy,
       {boolean("usageStats"), boolean("errorReports"), boolean("surveys")},
       kConsentsSequence},
      {"telemetry_event", kTask, privacy, {text("name")}},
      {"error_report", kTask, privacy, {text("code")}},
      {"feedback_send", kTask, privacy, {text("category"), text("body")}},
      {"feedback_list", kTask, privacy, {}},
      {"feedback_reply", kTask, privacy, {text("feedbackId"), text("body")}},
      {"survey_fetch", kTask, privacy, {}},
      {"survey_shown", kTask, privacy, {text("surveyId")}},
      {"survey_dismiss", kTask, privacy, {text("surveyId")}},
      {"survey_send",
       kTask,
       privacy,
       {text("surveyId"), {"answers", ArgType::kRecord, false, array_check()}}},
      {"update_status", kInline, {kUpdate}, {}},
      {"update_check", kInline, {kUpdate}, {}},
      {"update_install", kInline, {kUpdate}, {}},
      {"update_open_download", kInline, {}, {}},
      {"about_open", kTask, {}, {}},
      {"about_route", kInline, {}, {text("route")}},
      {"notices_server", kTask, {kAccount, kNotices}, {}},
      {"notices_open_link", kInline, {kNotices}, {text("id")}},
      {"autostart_get", kInline, {}, {}},
      {"autostart_set", kInline, {}, {boolean("enabled")}},
      {"window_snap_layouts", kInline, {}, {}},
  };
}

// The sequence maker is called only while the table is constructed, so it need not outlive this
// call. The hooks are copied into the bodies that use them, because the parameter is gone by the
// time a command runs. Set further bodies before calls arrive: set_body changes an arm without
// taking a lock.
CommandTable make_desktop_commands(TaskSpawner spawn, DesktopHooks hooks, const SequenceMaker& sequences) {
  CommandTable table(desktop_command_specs(), std::move(spawn), sequences);
  table.set_body("startup_status", [](const CommandCall& call) -> CommandResult {
    auto state = call.state(states::kStartup);
    // The table has already seen that the key is registered; this covers the lookup itself, and
    // names the same field as the spec so both give the same error.
    if (!state) return call.args().state_not_managed("state");
    return startup_status(*state);
  });
  table.set_body("startup_start_over", [hooks](const CommandCall& call) -> CommandResult {
    auto state = call.state(states::kStartup);
    if (!state) return call.args().state_not_managed("state");
    return startup_start_over(*state, system_clock(), hooks.request_restart, hooks.restart_now);
  });
  table.set_body("notices_open_link", [hooks](const CommandCall& call) -> CommandResult {
    auto notices = call.state(states::kNotices);
    if (!notices) return call.args().state_not_managed("notices");
    // Dereferenced without a test because the spec lists id as a required text, so run_arm has
    // already refused a call where this read would fail. The spec entry must stay for this line to
    // hold.
    const std::string id = *call.args().required("id", json::read_string);
    // Stays empty both when no notice has the id and when the matching one has no link, so the two
    // cases share one error below.
    std::optional<std::string> link;
    {
      // The lock covers the search alone and the link is copied out, so the list is free again
      // before the hook runs and notices_server can replace it meanwhile.
      VQ_TRY(auto list, notices->notices.lock());
      for (const auto& notice : *list) {
        if (notice.id == id) {
          link = notice.link;
          break;
        }
      }
    }
    // Only links that passed the notice checks are ever kept, so nothing else can be opened here.
    if (!link) return Error(ErrorCode::kNotFound, "unknown notice");
    if (!hooks.open_link) return Error(ErrorCode::kUnavailable, "could not open the link");
    VQ_TRY_VOID(hooks.open_link(*link));
    return nlohmann::ordered_json(nullptr);
  });
  // The state lives with the system: every answer reads it fresh, and a set answers what was read
  // back, not what was asked for.
  table.set_body("autostart_get", [autostart = hooks.autostart](const CommandCall&) -> CommandResult {
    if (!autostart) return Error(ErrorCode::kUnavailable, "start at login unavailable");
    // A failed read is returned as an error, not as false, so the caller can tell "unknown" from
    // "off".
    VQ_TRY(bool enabled, autostart->is_enabled());
    return nlohmann::ordered_json(enabled);
  });
  table.set_body("autostart_set", [autostart = hooks.autostart](const CommandCall& call) -> CommandResult {
    if (!autostart) return Error(ErrorCode::kUnavailable, "start at login unavailable");
    VQ_TRY(bool wanted, call.args().required("enabled", json::read_bool));
    // A failed switch returns its error before anything is read back. If enabling reports success
    // but the system still says off, the answer is false and not an error.
    VQ_TRY_VOID(wanted ? autostart->enable() : autostart->disable());
    VQ_TRY(bool enabled, autostart->is_enabled());
    return nlohmann::ordered_json(enabled);
  });
  table.set_body("window_snap_layouts", [hooks](const CommandCall& call) -> CommandResult {
    // A missing hook, an empty answer from it and a window without focus all end in the first
    // error. A focused window goes on to the second, so both paths answer kUnavailable and differ
    // in their text.
    auto focused = hooks.window_focused ? hooks.window_focused(call.invoke().window_label) : std::nullopt;
    if (!focused || !*focused) return Error(ErrorCode::kUnavailable, "window not in front");
    // The system has no snap-layout panel to open on this platform.
    return Error(ErrorCode::kUnavailable, "snap layouts unavailable");
  });
  return table;
}

}  // namespace vq::desktop
