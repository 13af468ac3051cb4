#pragma once
// The documents commands: what the page is told about the documents folder, choosing another folder
// (the script files move along; a failed move puts the previous choice back), showing the folder in
// the file manager and marking the first-run notice seen. documents_choose runs as an asynchronous
// task and blocks in the picker; it holds no lock meanwhile. The others are quick and inline.

#include "vq/app_core/documents_state.h"
#include "vq/app_core/library.h"
#include "vq/core/command_args.h"
#include "vq/platform/opener.h"

namespace vq::app {

// {dir, isDefault, sync, noticeSeen}.
nlohmann::ordered_json documents_info_json(DocumentsState& state);

CommandResult documents_info(DocumentsState& state, const CommandArgs& args);
// "title" (the picker's title) → null when cancelled, else {moved: {moved, left}, info}.
CommandResult documents_choose(DocumentsState& state, Library& library, platform::FolderPicker& picker,
                               const CommandArgs& args, void* parent_window = nullptr);
CommandResult documents_open(DocumentsState& state, platform::Opener& opener, const CommandArgs& args);
CommandResult documents_notice_seen(DocumentsState& state, const CommandArgs& args);

}  // namespace vq::app
