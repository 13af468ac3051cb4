/*
 * Binds the script, document, profile and preference commands, and builds the LibraryAccess
 * closures through which profile and preference bodies reach the library. Script bodies take the
 * Library itself, while document bodies work on DocumentsState, with the library added only for
 * documents_choose. States are fetched when a command runs, so the table can be filled before they
 * are registered.
 */
#include "vq/app_shell/library_wiring.h"

#include <exception>
#include <utility>

#include "state_body.h"
#include "vq/app_core/documents_commands.h"
#include "vq/app_core/documents_state.h"
#include "vq/app_core/script_commands.h"
#include "vq/core/guarded.h"

namespace vq::app {
namespace {

using desktop::CommandCall;

template <class F>
desktop::CommandBody with_documents(F body) {
  return with_state(states::kDocuments, std::move(body));
}

}  // namespace

// The closures hold only a reference, so `library` must outlive the access and its copies. The
// user and the store have separate locks, each taken for a single call: the user may change
// between current_user and with_connection.
LibraryAccess library_access(Library& library) {
  LibraryAccess access;
  access.current_user = [&library]() -> std::optional<std::string> {
    // The user is a plain value that can still be read after a holder threw, so poisoning is
    // ignored here; the store's lock below reports it instead.
    return *library.user().lock_even_if_poisoned();
  };
  access.with_connection = [&library](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
    auto store = library.store().lock();
    // Without the lock the step never runs, and the lock's error becomes the command's answer.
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

// The same access, except that with_connection gives up at once when it cannot take the store
// lock. The user's calls still wait for their own lock.
LibraryAccess library_access_without_waiting(Library& library) {
  LibraryAccess access = library_access(library);
  access.with_connection = [&library](const std::function<CommandResult(sqlite3*)>& step) -> CommandResult {
    auto store = library.store().try_lock();
    // Whatever kept try_lock from succeeding is answered as kBusy, and the step does not run.
    if (!store) return Error(ErrorCode::kBusy, "library busy");
    return step((*store)->conn());
  };
  return access;
}

void wire_library_commands(desktop::CommandTable& table, platform::Opener& opener,
                           platform::FolderPicker& picker) {
  using ScriptBody = CommandResult (*)(Library&, const CommandArgs&);
  // Commands of one signature share a loop. Each closure copies the function pointer, so nothing
  // refers to this local array once wiring ends.
  const std::pair<const char*, ScriptBody> scripts[] = {
      {"scripts_list", scripts_list},       {"script_get", script_get},
      {"script_create", script_create},     {"script_update", script_update},
      {"script_delete", script_delete},     {"script_duplicate", script_duplicate},
      {"script_set_lang", script_set_lang}, {"recognition_lang", recognition_lang},
  };
  for (const auto& [name, body] : scripts) {
    table.set_body(name, with_state(states::kLibrary, [body](Library& library, const CommandCall& call) {
                     return body(library, call.args());
                   }));
  }
  // Needs only the call's arguments, so it answers even when no library is registered.
  table.set_body("script_sections", [](const CommandCall& call) { return script_sections(call.args()); });

  table.set_body("documents_info", with_documents([](DocumentsState& documents, const CommandCall& call) {
                   return documents_info(documents, call.args());
                 }));
  table.set_body("documents_notice_seen",
                 with_documents([](DocumentsState& documents, const CommandCall& call) {
                   return documents_notice_seen(documents, call.args());
                 }));
  // The opener, like the picker below, is captured by reference and must outlive the table.
  table.set_body("documents_open",
                 with_documents([&opener](DocumentsState& documents, const CommandCall& call) {
                   return documents_open(documents, opener, call.args());
                 }));
  table.set_body("documents_choose", with_documents([&picker](DocumentsState& documents,
                                                              const CommandCall& call) -> CommandResult {
                   // with_documents supplies only the documents state; the library is looked up
                   // here, and the shared pointer keeps it alive during the call.
                   auto library = call.state(states::kLibrary);
                   if (!library) return missing_state(states::kLibrary);
                   return documents_choose(documents, *library, picker, call.args());
                 }));

  // The profile commands see the library through its locks, as LibraryAccess.
  using ProfileBody = CommandResult (*)(const LibraryAccess&, const CommandArgs&);
  const std::pair<const char*, ProfileBody> profiles[] = {
      {"profiles_list", profiles_list},   {"profile_create", profile_create},
      {"profile_update", profile_update}, {"profile_rename", profile_rename},
      {"profile_delete", profile_delete}, {"profile_duplicate", profile_duplicate},
      {"profiles_seed", profiles_seed},
  };
  for (const auto& [name, body] : profiles) {
    // The access is built anew for each call and ends with it, so its bare reference to the
    // library is not kept in the table.
    table.set_body(name, with_state(states::kLibrary, [body](Library& library, const CommandCall& call) {
                     return body(library_access(library), call.args());
                   }));
  }
  // The preference commands also note, per window, whose record the page read.
  table.set_body("prefs_get", with_state(states::kLibrary, [](Library& library, const CommandCall& call) {
                   return prefs_get(library_access(library), library.prefs_readers(),
                                    call.invoke().window_label, call.args());
                 }));
  table.set_body("prefs_set", with_state(states::kLibrary, [](Library& library, const CommandCall& call) {
                   return prefs_set(library_access(library), library.prefs_readers(),
                                    call.invoke().window_label, call.args());
                 }));
}

}  // namespace vq::app
