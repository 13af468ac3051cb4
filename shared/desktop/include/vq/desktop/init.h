#pragma once
// The one-time initialisation of the shared desktop layer: the product metadata and the two
// callbacks every desktop operation reads. init() runs once, on the main thread, before any window
// exists; config() may then be called from any thread.

#include <functional>
#include <optional>
#include <string>

namespace velmora_desktop {

struct DesktopConfig {
  std::string app_key;       // "quilex"
  std::string display_name;  // "Velmora Quilex"
  std::string version;
  std::string slug;        // "velmora-quilex": the deep-link scheme
  std::string identifier;  // "app.velmora.quilex"
  std::string short_name;  // "Quilex"
  // Told the signed-in user id while the account phase is "ready", none otherwise; may be told the
  // same id many times. Called from the thread that publishes the account status.
  std::function<void(const std::optional<std::string>&)> user_changed;
  // Asked whether a reader window is open (a changed account phase then waits). Any thread.
  std::function<bool()> reading_active;
};

// Stores the configuration for the whole process. A second call stops the process with
// "velmora_desktop::init called twice".
void init(DesktopConfig config);

// The stored configuration. Before init() the process stops with
// "velmora_desktop::init must run first".
const DesktopConfig& config();

// True once init() has run.
bool initialized();

// "velmora-{app_key}/{version}" of the stored configuration: the user agent of every client the
// program builds.
std::string user_agent();

// The configuration this build passes to init(), with the given callbacks.
DesktopConfig product_config(std::function<void(const std::optional<std::string>&)> user_changed,
                             std::function<bool()> reading_active);

}  // namespace velmora_desktop
