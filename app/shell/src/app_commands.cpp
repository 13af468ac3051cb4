#include "vq/app_shell/app_commands.h"

#include <utility>

#include "vq/app_shell/app_states.h"

namespace vq::app {
namespace {

using desktop::ArgSpec;
using desktop::ArgType;
using desktop::RunMode;
using desktop::StateSpec;

constexpr RunMode kInline = RunMode::kInline;
constexpr RunMode kTask = RunMode::kTask;

// Worker sequences, so the UI thread never waits for a file, the database or the sound server and
// calls on the same data keep their order: the library's (scripts, documents, profiles,
// preferences, rehearsals, statistics and the readings that record them), the model files', and
// the capture's.
constexpr std::string_view kLibrarySequence = "library";
constexpr std::string_view kModelsSequence = "models";
constexpr std::string_view kAudioSequence = "audio";
// Not a sequence: each of these tasks gets a thread of its own, so transfers and assistant jobs that
// last minutes, however many run at once, leave the workers to the other commands.
constexpr std::string_view kLongTasks = "long";

const StateSpec kAudio{"state", states::kAudio};
const StateSpec kModels{"state", states::kModels};
const StateSpec kReader{"state", states::kReader};
const StateSpec kDocuments{"state", states::kDocuments};
const StateSpec kLibrary{"library", states::kLibrary};
const StateSpec kRegistered{"registered", states::kRegistered};
const StateSpec kAssistant{"state", states::kAssistant};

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

}  // namespace

std::vector<CommandSpec> app_command_specs() {
  return {
      // Audio capture.
      {"audio_devices", kTask, {}, {}, kAudioSequence},
      {"audio_start", kTask, {kAudio}, {opt_text("deviceId")}, kAudioSequence},
      {"audio_stop", kTask, {kAudio}, {}, kAudioSequence},
      {"audio_switch", kTask, {kAudio}, {opt_text("deviceId"), opt_text("previousId")}, kAudioSequence},
      {"audio_set_voice", kTask, {kAudio}, {record("settings", "VoiceSettings")}, kAudioSequence},
      // Models and the hardware plan.
      {"ai_plan", kTask, {kModels}, {}, kModelsSequence},
      {"model_list", kTask, {kModels}, {}, kModelsSequence},
      {"model_download", kTask, {kModels}, {text("id")}, kLongTasks},
      {"model_cancel", kInline, {kModels}, {text("id")}},
      {"model_remove", kTask, {kModels}, {text("id")}, kModelsSequence},
      // Reader window, follow, calibration and statistics.
      {"monitors", kInline, {}, {}},
      {"reader_open",
       kTask,
       {kReader},
       {text("script"), record("settings", "ReaderSettings")},
       kLibrarySequence},
      {"reader_apply", kInline, {kReader}, {record("settings", "ReaderSettings")}},
      {"reader_close", kTask, {kReader}, {}, kLibrarySequence},
      {"reader_state", kInline, {kReader}, {}},
      {"reader_command", kInline, {}, {text("name")}},
      {"reader_report", kInline, {}, {text("line")}},
      {"reader_request_stop", kInline, {}, {}},
      {"follow_start",
       kTask,
       {{"follow", states::kFollow},
        {"audio", states::kAudio},
        {"models", states::kModels},
        {"reader", states::kReader},
        kLibrary},
       {text("modelId"), opt_integer("scriptId")},
       kLibrarySequence},
      {"follow_stop", kTask, {{"follow", states::kFollow}, {"audio", states::kAudio}}, {}, kLibrarySequence},
      {"calibration_result",
       kInline,
       {},
       {{"words", ArgType::kUnsigned64},
        {"millis", ArgType::kUnsigned},
        {"noiseDbfs", ArgType::kNumber},
        record("reader", "ReaderSettings")}},
      {"stats_get", kTask, {kLibrary}, {}, kLibrarySequence},
      {"stats_reset", kTask, {kLibrary}, {}, kLibrarySequence},
      // Rehearsals.
      {"rehearsal_settings", kTask, {kLibrary}, {}, kLibrarySequence},
      {"rehearsal_set_enabled", kTask, {kLibrary}, {boolean("enabled")}, kLibrarySequence},
      {"rehearsal_list", kTask, {kLibrary}, {}, kLibrarySequence},
      {"rehearsal_get", kTask, {kLibrary}, {integer("id")}, kLibrarySequence},
      {"rehearsal_feedback", kTask, {kLibrary}, {integer("id")}, kLibrarySequence},
      {"rehearsal_delete", kTask, {kLibrary}, {integer("id")}, kLibrarySequence},
      {"rehearsal_delete_all", kTask, {kLibrary}, {}, kLibrarySequence},
      {"script_readings", kTask, {kLibrary}, {integer("scriptId")}, kLibrarySequence},
      {"reading_counts", kTask, {kLibrary}, {}, kLibrarySequence},
      // Scripts and the documents folder.
      {"scripts_list", kTask, {kLibrary}, {text("query")}, kLibrarySequence},
      {"script_get", kTask, {kLibrary}, {integer("id")}, kLibrarySequence},
      {"script_create", kTask, {kLibrary}, {text("title"), text("body")}, kLibrarySequence},
      {"script_update",
       kTask,
       {kLibrary},
       {integer("id"), text("title"), text("body"), opt_text("base")},
       kLibrarySequence},
      {"script_delete", kTask, {kLibrary}, {integer("id")}, kLibrarySequence},
      {"script_duplicate", kTask, {kLibrary}, {integer("id"), text("prefix")}, kLibrarySequence},
      {"script_sections", kInline, {}, {text("body")}},
      {"script_set_lang",
       kTask,
       {kLibrary},
       {integer("id"),
        {"lang", ArgType::kText, true, desktop::variant_check({"es", "en"})},
        opt_text("base")},
       kLibrarySequence},
      {"recognition_lang",
       kTask,
       {kLibrary},
       {opt_integer("scriptId"), text("interfaceLocale")},
       kLibrarySequence},
      {"documents_info", kTask, {kDocuments}, {}, kLibrarySequence},
      {"documents_open", kTask, {kDocuments}, {}, kLibrarySequence},
      // Waits for the user at the folder dialog: a thread of its own, so no worker is held.
      {"documents_choose", kTask, {kDocuments, kLibrary}, {text("title")}, kLongTasks},
      {"documents_notice_seen", kTask, {kDocuments}, {}, kLibrarySequence},
      // Profiles and preferences.
      {"profiles_list", kTask, {kLibrary}, {}, kLibrarySequence},
      {"profile_create", kTask, {kLibrary}, {text("name"), record("data", "ProfileData")}, kLibrarySequence},
      {"profile_update", kTask, {kLibrary}, {integer("id"), record("data", "ProfileData")}, kLibrarySequence},
      {"profile_rename", kTask, {kLibrary}, {integer("id"), text("name")}, kLibrarySequence},
      {"profile_delete", kTask, {kLibrary}, {integer("id")}, kLibrarySequence},
      {"profile_duplicate", kTask, {kLibrary}, {integer("id"), text("prefix")}, kLibrarySequence},
      {"profiles_seed",
       kTask,
       {kLibrary},
       {{"names", ArgType::kRecord, false,
         desktop::array_check(
             [](const json::Value& v) -> Result<void> {
               auto s = json::read_string(v);
               if (!s) return std::move(s).error();
               return ok();
             },
             3)}},
       kLibrarySequence},
      {"prefs_get", kTask, {kLibrary}, {}, kLibrarySequence},
      {"prefs_set", kTask, {kLibrary}, {record("prefs", "Prefs")}, kLibrarySequence},
      // Writing assistant and proposals.
      {"assistant_run",
       kTask,
       {kAssistant},
       {text("task"), text("text"), opt_unsigned("ratioPermille")},
       kLongTasks},
      {"assistant_cancel", kInline, {kAssistant}, {}},
      {"assistant_fit_plan", kTask, {kLibrary}, {text("text"), opt_unsigned("targetSecs")}, kLibrarySequence},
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
      {"tray_host", kInline, {}, {}},
      // The page's answer to "flush-pending": its pending saves are sent, the quit may go on.
      {"page_flushed", kInline, {}, {}},
      // Off the window's thread: it reads the preferences under the store lock and waits for the
      // notification server; after the library's other calls, so a just-saved noticeToast counts.
      {"notify_show", kTask, {}, {text("headline")}, kLibrarySequence},
  };
}

CommandTable make_app_commands(TaskSpawner spawn, const SequenceMaker& sequences) {
  return CommandTable(app_command_specs(), std::move(spawn), sequences);
}

}  // namespace vq::app
