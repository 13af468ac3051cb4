/*
 * Keeps the process-wide desktop configuration. init stores it once and must run before config or
 * user_agent, which treat a missing configuration as fatal; initialized can be asked at any time.
 */
#include "vq/desktop/init.h"

#include <atomic>
#include <mutex>

#include "vq/desktop/crash_log.h"
#include "vq/desktop/product.h"

namespace velmora_desktop {
namespace {

std::once_flag g_once;
std::atomic<const DesktopConfig*> g_config{nullptr};

// The slow path of init(): runs at most once per process.
void desktop_init_once(DesktopConfig config, bool& stored) {
  // Never replaced or freed, so references handed out by config() stay valid.
  g_config.store(new DesktopConfig(std::move(config)));  // lives until exit
  stored = true;
}

}  // namespace

void init(DesktopConfig config) {
  bool stored = false;
  // call_once skips the slow path on a second call, so stored stays false and reveals it. std::ref
  // is needed because call_once would otherwise pass on a copy of the flag.
  std::call_once(g_once, desktop_init_once, std::move(config), std::ref(stored));
  if (!stored) VQ_FATAL("velmora_desktop::init called twice");
}

const DesktopConfig& config() {
  const DesktopConfig* config = g_config.load();
  if (config == nullptr) VQ_FATAL("velmora_desktop::init must run first");
  return *config;
}

bool initialized() { return g_config.load() != nullptr; }

std::string user_agent() {
  const DesktopConfig& c = config();
  return "velmora-" + c.app_key + "/" + c.version;
}

DesktopConfig product_config(std::function<void(const std::optional<std::string>&)> user_changed,
                             std::function<bool()> reading_active) {
  // The values are positional: six strings in a row, so swapping two would still compile.
  const Product& p = product();
  return DesktopConfig{std::string(p.app_key),  std::string(p.display_name), std::string(p.version),
                       std::string(p.slug),     std::string(p.identifier),   std::string(p.short_name),
                       std::move(user_changed), std::move(reading_active)};
}

}  // namespace velmora_desktop
