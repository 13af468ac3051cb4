/*
 * Stands in for the real key grabs by keeping everything in memory: parsing hands out ids,
 * registering appends them to a public list, and releasing clears it. Tests steer failures through
 * the public fields and read the list back. No press is ever delivered, since the handler is
 * discarded.
 */
#pragma once
// For tests: records the keys registered. Every text parses; a chosen text can be made unparsable
// or held by another program.

#include <map>
#include <string>
#include <vector>

#include "vq/platform/global_shortcuts.h"

namespace vq::platform {

class FakeGlobalShortcuts final : public GlobalShortcuts {
 public:
  Result<HotKey> parse(std::string_view accelerator) override {
    if (accelerator == unparsable) return unexpected("not a valid shortcut");
    // A known text keeps its id because emplace leaves an existing entry alone; new texts get 1,
    // 2, 3 and so on.
    auto [it, added] = ids_.emplace(std::string(accelerator), static_cast<uint32_t>(ids_.size() + 1));
    return HotKey{it->second, 0, 0};
  }
  Result<void> register_hotkey(const HotKey& hotkey) override {
    // A hot key carries only its id here, so its text is looked up backwards.
    for (const auto& [text, id] : ids_) {
      if (id == hotkey.id && text == held_elsewhere)
        return unexpected("the combination is held by another program");
    }
    registered.push_back(hotkey.id);
    return ok();
  }
  Result<void> unregister_all() override {
    if (fail_unregister) return unexpected("cannot release the keys");
    registered.clear();
    return ok();
  }
  void set_handler(std::function<void(uint32_t, bool)>) override {}
  // Throws std::out_of_range for a text that was never parsed.
  uint32_t id_of(const std::string& text) const { return ids_.at(text); }

  std::vector<uint32_t> registered;
  std::string unparsable;
  std::string held_elsewhere;
  bool fail_unregister = false;

 private:
  std::map<std::string, uint32_t> ids_;
};

}  // namespace vq::platform
