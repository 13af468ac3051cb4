#pragma once
// The application's long-lived states as the run routine and the set-up create them. The shortcut,
// tray, reader, follow, documents, library and models states are their owners' own types (included
// here); the rest are the slots the run and exit paths read until their areas land. Their owners give them
// their behaviour; the shell only creates and registers them and reads the few fields
// its window and run events need. Mutable fields sit behind Guarded locks; any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "vq/app_core/assistant_state.h"
#include "vq/app_core/documents_state.h"
#include "vq/app_core/follow_channel.h"
#include "vq/app_core/library.h"
#include "vq/app_core/reader_state.h"
#include "vq/app_core/sqlite.h"
#include "vq/app_shell/app_tray.h"
#include "vq/app_shell/shortcuts.h"
#include "vq/core/guarded.h"
#include "vq/core/models_state.h"
#include "vq/desktop/service_states.h"
