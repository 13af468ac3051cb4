#include "vq/app_shell/app_commands.h"

#include <cstdlib>
#include <cstring>

#include "vq/app_shell/proposal_commands.h"
#include "vq/app_shell/reader_commands.h"
#include "vq/base/diag.h"
#include "vq/core/events.h"

namespace vq::app {
namespace {

using desktop::ArgSpec;
using desktop::ArgType;
using desktop::CommandCall;
using desktop::RunMode;
using desktop::StateSpec;

constexpr RunMode kInline = RunMode::kInline;
constexpr RunMode kTask = RunMode::kTask;

const StateSpec kAudio{"state", "AudioState"};
const StateSpec kModels{"state", "ModelsState"};
const StateSpec kReader{"state", "ReaderState"};
const StateSpec kDocuments{"state", "DocumentsState"};
const StateSpec kLibrary{"library", "Library"};
const StateSpec kRegistered{"registered", "Registered"};
const StateSpec kAssistant{"state", "AssistantState"};

ArgSpec text(std::string_view key) { return {key, ArgType::kText}; }
ArgSpec opt_text(std::string_view key) { return {key, ArgType::kText, true}; }
ArgSpec integer(std::string_view key) { return {key, ArgType::kInteger}; }
ArgSpec opt_integer(std::string_view key) { return {key, ArgType::kInteger, true}; }
ArgSpec opt_unsigned(std::string_view key) { return {key, ArgType::kUnsigned, true}; }
ArgSpec boolean(std::string_view key) { return {key, ArgType::kBoolean}; }

// A record read by its owner; until the owner plugs its reader in, any object or array passes.
ArgSpec record(std::string_view key, std::string_view name) {
  return {key, ArgType::kRecord, false, [name = std::string(name)](const json::Value& v) -> Result<void> {
            if (!v.is_object() && !v.is_array()) return json::invalid_type(v, "struct " + name);
            return ok();
          }};
}

ArgSpec unit_arg() { return {"unit", ArgType::kText, true, desktop::variant_check({"word", "line"})}; }

CommandResult missing_events() { return Error(ErrorCode::kUnavailable, "event bus unavailable"); }

}  // namespace

std::vector<CommandSpec> app_command_specs() {
  return {
      // Audio capture.
      {"audio_devices", kInline, {}, {}},
      {"audio_start", kInline, {kAudio}, {opt_text("deviceId")}},
      {"audio_stop", kInline, {kAudio}, {}},
      {"audio_switch", kInline, {kAudio}, {opt_text("deviceId"), opt_text("previousId")}},
      {"audio_set_voice", kInline, {kAudio}, {record("settings", "VoiceSettings")}},
      // Models and the hardware plan.
      {"ai_plan", kInline, {kModels}, {}},
      {"model_list", kInline, {kModels}, {}},
      {"model_download", kTask, {kModels}, {text("id")}},
      {"model_cancel", kInline, {kModels}, {text("id")}},
      {"model_remove", kInline, {kModels}, {text("id")}},
      // Reader window, follow, calibration and statistics.
      {"monitors", kInline, {}, {}},
      {"reader_open", kTask, {kReader}, {text("script"), record("settings", "ReaderSettings")}},
      {"reader_apply", kInline, {kReader}, {record("settings", "ReaderSettings")}},
      {"reader_close", kInline, {kReader}, {}},
      {"reader_state", kInline, {kReader}, {}},
      {"reader_command", kInline, {}, {text("name")}},
      {"reader_report", kInline, {}, {text("line")}},
      {"reader_request_stop", kInline, {}, {}},
      {"follow_start",
       kInline,
       {{"follow", "FollowState"},
        {"audio", "AudioState"},
        {"models", "ModelsState"},
        {"reader", "ReaderState"},
        kLibrary},
       {text("modelId"), opt_integer("scriptId")}},
      {"follow_stop", kInline, {{"follow", "FollowState"}, {"audio", "AudioState"}}, {}},
      {"calibration_result",
       kInline,
       {},
       {{"words", ArgType::kUnsigned64},
        {"millis", ArgType::kUnsigned},
        {"noiseDbfs", ArgType::kNumber},
        record("reader", "ReaderSettings")}},
      {"stats_get", kInline, {kLibrary}, {}},
      {"stats_reset", kInline, {kLibrary}, {}},
      // Rehearsals.
      {"rehearsal_settings", kInline, {kLibrary}, {}},
      {"rehearsal_set_enabled", kInline, {kLibrary}, {boolean("enabled")}},
      {"rehearsal_list", kInline, {kLibrary}, {}},
      {"rehearsal_get", kInline, {kLibrary}, {integer("id")}},
      {"rehearsal_feedback", kInline, {kLibrary}, {integer("id")}},
      {"rehearsal_delete", kInline, {kLibrary}, {integer("id")}},
      {"rehearsal_delete_all", kInline, {kLibrary}, {}},
      {"script_readings", kInline, {kLibrary}, {integer("scriptId")}},
      {"reading_counts", kInline, {kLibrary}, {}},
      // Scripts and the documents folder.
      {"scripts_list", kInline, {kLibrary}, {text("query")}},
      {"script_get", kInline, {kLibrary}, {integer("id")}},
      {"script_create", kInline, {kLibrary}, {text("title"), text("body")}},
      {"script_update", kInline, {kLibrary}, {integer("id"), text("title"), text("body"), opt_text("base")}},
      {"script_delete", kInline, {kLibrary}, {integer("id")}},
      {"script_duplicate", kInline, {kLibrary}, {integer("id"), text("prefix")}},
      {"script_sections", kInline, {}, {text("body")}},
      {"script_set_lang",
       kInline,
       {kLibrary},
       {integer("id"),
        {"lang", ArgType::kText, true, desktop::variant_check({"es", "en"})},
        opt_text("base")}},
      {"recognition_lang", kInline, {kLibrary}, {opt_integer("scriptId"), text("interfaceLocale")}},
      {"documents_info", kInline, {kDocuments}, {}},
      {"documents_open", kInline, {kDocuments}, {}},
      {"documents_choose", kTask, {kDocuments, kLibrary}, {text("title")}},
      {"documents_notice_seen", kInline, {kDocuments}, {}},
      // Profiles and preferences.
      {"profiles_list", kInline, {kLibrary}, {}},
      {"profile_create", kInline, {kLibrary}, {text("name"), record("data", "ProfileData")}},
      {"profile_update", kInline, {kLibrary}, {integer("id"), record("data", "ProfileData")}},
      {"profile_rename", kInline, {kLibrary}, {integer("id"), text("name")}},
      {"profile_delete", kInline, {kLibrary}, {integer("id")}},
      {"profile_duplicate", kInline, {kLibrary}, {integer("id"), text("prefix")}},
      {"profiles_seed",
       kInline,
       {kLibrary},
       {{"names", ArgType::kRecord, false,
         desktop::array_check(
             [](const json::Value& v) -> Result<void> {
               auto s = json::read_string(v);
               if (!s) return std::move(s).error();
               return ok();
             },
             3)}}},
      {"prefs_get", kInline, {kLibrary}, {}},
      {"prefs_set", kInline, {kLibrary}, {record("prefs", "Prefs")}},
      // Writing assistant and proposals.
      {"assistant_run", kTask, {kAssistant}, {text("task"), text("text"), opt_unsigned("ratioPermille")}},
      {"assistant_cancel", kInline, {kAssistant}, {}},
      {"assistant_fit_plan", kInline, {kLibrary}, {text("text"), opt_unsigned("targetSecs")}},
      {"assistant_language", kInline, {}, {text("text")}},
      {"proposal_split", kInline, {}, {text("text")}},
      {"proposal_compare", kTask, {}, {text("original"), text("proposed"), unit_arg()}},
      {"proposal_resolve",
       kTask,
       {},
       {text("original"),
        text("proposed"),
        {"decisions", ArgType::kRecord, false, desktop::array_check()},
        unit_arg()}},
      // Desktop shell.
      {"shortcuts_apply", kInline, {kRegistered}, {record("shortcuts", "Shortcuts")}},
      {"tray_update", kInline, {}, {record("model", "TrayModel")}},
      {"tray_gate", kInline, {}, {record("gate", "TrayGate")}},
      {"notify_show", kInline, {}, {text("headline")}},
  };
}

CommandTable make_app_commands(TaskSpawner spawn, AppHooks hooks) {
  CommandTable table(app_command_specs(), std::move(spawn));

  // The reader window's signals; their bodies live with the other reader commands.
  table.set_body("reader_command", [hooks](const CommandCall& call) -> CommandResult {
    if (!hooks.events) return missing_events();
    return reader_command(*hooks.events, hooks.follow_restart, call.args());
  });
  table.set_body("reader_report", [](const CommandCall& call) { return reader_report(call.args()); });
  table.set_body("reader_request_stop", [hooks](const CommandCall& call) -> CommandResult {
    if (!hooks.events) return missing_events();
    return reader_request_stop(*hooks.events, call.args());
  });
  wire_proposal_commands(table);
  return table;
}

}  // namespace vq::app
