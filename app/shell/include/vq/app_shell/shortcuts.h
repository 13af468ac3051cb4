#pragma once
// The nine reading-action shortcuts registered system-wide, and the presses turned into the
// "shortcut" event for every window. Both functions run on the main thread.

#include <cstdint>
#include <map>

#include "vq/app_core/accelerator.h"
#include "vq/base/event_sink.h"
#include "vq/core/command_args.h"
#include "vq/core/guarded.h"
#include "vq/platform/global_shortcuts.h"

namespace vq::app {

// Hot-key id -> action of the last `shortcuts_apply`.
struct Registered {
  Guarded<std::map<uint32_t, ShortcutAction>> hotkeys;
};

// Command `shortcuts_apply` (argument "shortcuts"): validates, re-registers and answers with the
// normalised record. Failures: the validation text, the facility's unregister text, the poisoned
// lock, "{action}: not a valid shortcut", "{action}: {facility error}" (then nothing stays
// registered).
CommandResult shortcuts_apply(platform::GlobalShortcuts& facility, Registered& registered,
                              const CommandArgs& args);

// A press of a registered hot key emits "shortcut" with the action's name to every window.
void on_global_shortcut(Registered& registered, EventSink& events, uint32_t hotkey_id, bool pressed);

}  // namespace vq::app
