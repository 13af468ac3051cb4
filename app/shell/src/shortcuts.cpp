/*
 * Replaces the global shortcuts as a set and turns a hotkey press into a shortcut event. Applying
 * a request registers one hotkey per action and records which id stands for which action. A press
 * brings only the id, so it is looked up in that same map, which both sides reach under its lock.
 */
#include "vq/app_shell/shortcuts.h"

#include "vq/app_core/profile_settings.h"
#include "vq/core/events.h"

namespace vq::app {

CommandResult shortcuts_apply(platform::GlobalShortcuts& facility, Registered& registered,
                              const CommandArgs& args) {
  VQ_TRY(Shortcuts requested,
         args.required("shortcuts", [](const json::Value& v) { return deserialize_shortcuts(v); }));
  VQ_TRY(Shortcuts normalised, validate_shortcuts(std::move(requested)));
  // Comes after parsing and validation, so a request they reject leaves the current shortcuts in
  // place.
  VQ_TRY_VOID(facility.unregister_all());
  VQ_TRY(auto map, registered.hotkeys.lock());
  map->clear();
  for (size_t i = 0; i < kShortcutActionCount; ++i) {
    auto action = static_cast<ShortcutAction>(i);
    std::string name(shortcut_action_name(action));
    auto hotkey = facility.parse(normalised[action]);
    if (!hotkey) return unexpected(ErrorCode::kInvalidInput, name + ": not a valid shortcut");
    // One refused hotkey takes back those registered before it and empties the map, so no id
    // points at a dropped action.
    if (auto r = facility.register_hotkey(*hotkey); !r) {
      (void)facility.unregister_all();
      map->clear();
      return unexpected(r.error().code, name + ": " + r.error().message);
    }
    (*map)[hotkey->id] = action;
  }
  return serialize_shortcuts(normalised);
}

void on_global_shortcut(Registered& registered, EventSink& events, uint32_t hotkey_id, bool pressed) {
  if (!pressed) return;
  std::optional<ShortcutAction> action;
  {
    // The lock is held only to copy the action out; the event is sent after it is released.
    auto map = registered.hotkeys.lock();
    if (!map) return;
    auto it = (*map)->find(hotkey_id);
    if (it == (*map)->end()) return;
    action = it->second;
  }
  (void)events::emit<events::kShortcut>(events, shortcut_action_name(*action));
}

}  // namespace vq::app
