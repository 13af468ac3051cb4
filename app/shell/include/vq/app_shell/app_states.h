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
#include "vq/core/capture_control.h"
#include "vq/core/guarded.h"
#include "vq/core/models_state.h"
#include "vq/desktop/service_states.h"
#include "vq/desktop/state_keys.h"

namespace vq::app::states {

// The desktop layer's keys, beside the application's.
using desktop::states::kAccount;
using desktop::states::kNotices;
using desktop::states::kPrivacy;
using desktop::states::kStartup;
using desktop::states::kUpdate;

inline constexpr desktop::StateKey<Library> kLibrary{"Library"};
inline constexpr desktop::StateKey<DocumentsState> kDocuments{"DocumentsState"};
inline constexpr desktop::StateKey<ReaderStateCell> kReader{"ReaderState"};
inline constexpr desktop::StateKey<vq::AudioState> kAudio{"AudioState"};
inline constexpr desktop::StateKey<FollowState> kFollow{"FollowState"};
inline constexpr desktop::StateKey<ModelsState> kModels{"ModelsState"};
inline constexpr desktop::StateKey<AssistantState> kAssistant{"AssistantState"};
inline constexpr desktop::StateKey<TrayState> kTray{"TrayState"};
inline constexpr desktop::StateKey<Registered> kRegistered{"Registered"};

}  // namespace vq::app::states
