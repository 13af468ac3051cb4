#pragma once
// The long-lived states of the update and notices areas as the shell creates
// them at start-up. Each area's own code gives them their behaviour; the shell only creates,
// registers and, on its window and run events, reads the few fields named here.
// Every mutable field sits behind the state's Guarded lock; any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vq/core/guarded.h"
#include "vq/desktop/update/update_state.h"

namespace vq::desktop {

// The updater key test: every character an ASCII letter, digit, "+", "/" or "=", and the text a
// minisign Ed25519 public key as the updater reads it (parse_minisign_public_key).
bool update_key_passes(std::string_view key_text);

// The update area's state (vq/desktop/update/update_state.h) under the name the shell registers.
using UpdateState = update::UpdateState;

struct ServerNotice {
  std::string id, kind, title, body;
  std::optional<std::string> link;
  std::string visible_from;
};

struct NoticesState {
  Guarded<std::vector<ServerNotice>> notices;
};

}  // namespace vq::desktop
