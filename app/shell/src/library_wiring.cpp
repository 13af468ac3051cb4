#include "vq/app_shell/library_wiring.h"

#include <exception>

#include "vq/app_core/documents_commands.h"
#include "vq/app_core/documents_state.h"
#include "vq/app_core/script_commands.h"
#include "vq/core/guarded.h"

namespace vq::app {
namespace {

using desktop::CommandCall;

// The arms already checked that their states are registered; a wrong type still answers cleanly.
CommandResult missing_state(std::string_view name) {
  return Error("state not managed: " + std::string(name));
}

template <class F>
desktop::CommandBody with_library(F body) {
  return [body](const CommandCall& call) -> CommandResult {
    auto library = call.state<Library>("Library");
    if (!library) return missing_state("Library");
    return body(*library, call.args());
  };
}

template <class F>
desktop::CommandBody with_access(F body) {
  return [body](const CommandCall& call) -> CommandResult {
    auto library = call.state<Library>("Library");
    if (!library) return missing_state("Library");
    return body(library_access(*library), call.args());
  };
}

template <class F>
desktop::CommandBody with_documents(F body) {
  return [body](const CommandCall& call) -> CommandResult {
    auto documents = call.state<DocumentsState>("DocumentsState");
    if (!documents) return missing_state("DocumentsState");
    return body(*documents, call);
  };
}

}  // namespace

LibraryAccess library_access(Library& library) {
  LibraryAccess access;
  access.current_user = [&library]() -> std::optional<std::string> {
    return *library.user().lock_even_if_poisoned();
  };
  access.with_connection = [&library](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
    auto store = library.store().lock();
    if (!store) return std::move(store).error();
    // A throwing step leaves the handle's scope by the exception, which poisons the lock.
    return step((*store)->conn());
  };
  access.set_user = [&library](const std::optional<std::string>& reported) {
    auto user = library.user().lock_even_if_poisoned();
    return replace_user(*user, reported);
  };
  return access;
}

void wire_library_commands(desktop::CommandTable& table, platform::Opener& opener,
                           platform::FolderPicker& picker) {
  table.set_body("scripts_list", with_library(scripts_list));
  table.set_body("script_get", with_library(script_get));
  table.set_body("script_create", with_library(script_create));
  table.set_body("script_update", with_library(script_update));
  table.set_body("script_delete", with_library(script_delete));
  table.set_body("script_duplicate", with_library(script_duplicate));
  table.set_body("script_set_lang", with_library(script_set_lang));
  table.set_body("recognition_lang", with_library(recognition_lang));
  table.set_body("script_sections", [](const CommandCall& call) { return script_sections(call.args()); });

  table.set_body("documents_info", with_documents([](DocumentsState& documents, const CommandCall& call) {
                   return documents_info(documents, call.args());
                 }));
  table.set_body("documents_notice_seen",
                 with_documents([](DocumentsState& documents, const CommandCall& call) {
                   return documents_notice_seen(documents, call.args());
                 }));
  table.set_body("documents_open",
                 with_documents([&opener](DocumentsState& documents, const CommandCall& call) {
                   return documents_open(documents, opener, call.args());
                 }));
  table.set_body("documents_choose", with_documents([&picker](DocumentsState& documents,
                                                              const CommandCall& call) -> CommandResult {
                   auto library = call.state<Library>("Library");
                   if (!library) return missing_state("Library");
                   return documents_choose(documents, *library, picker, call.args());
                 }));

  table.set_body("profiles_list", with_access(profiles_list));
  table.set_body("profile_create", with_access(profile_create));
  table.set_body("profile_update", with_access(profile_update));
  table.set_body("profile_rename", with_access(profile_rename));
  table.set_body("profile_delete", with_access(profile_delete));
  table.set_body("profile_duplicate", with_access(profile_duplicate));
  table.set_body("profiles_seed", with_access(profiles_seed));
  table.set_body("prefs_get", with_access(prefs_get));
  table.set_body("prefs_set", with_access(prefs_set));
}

}  // namespace vq::app
