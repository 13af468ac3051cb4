#include "vq/core/models_state.h"

#include <sys/sysinfo.h>

#include "model_build_settings.h"

namespace vq {

std::string default_model_download_host() { return detail::kModelDownloadHost; }

std::vector<std::string> assistant_models_for_memory(uint64_t total_bytes) {
  constexpr uint64_t kGiB = 1024ull * 1024 * 1024;
  std::vector<std::string> allowed;
  if (total_bytes >= 15 * kGiB) allowed.emplace_back("gemma-4-e2b");
  if (total_bytes >= 22 * kGiB) allowed.emplace_back("gemma-4-e4b");
  return allowed;
}

std::vector<std::string> default_assistant_plan() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return {};
  return assistant_models_for_memory(static_cast<uint64_t>(info.totalram) * info.mem_unit);
}

ModelsState::ModelsState(ModelsConfig config, std::unique_ptr<ModelHttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {
  if (!config_.assistant_plan) config_.assistant_plan = default_assistant_plan;
}

Result<CancelFlag> ModelsState::begin_download(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) -> CancelFlag {
    if (table.count(id) != 0) return nullptr;
    auto flag = std::make_shared<std::atomic<bool>>(false);
    table.emplace(id, flag);
    return flag;
  });
}

Result<void> ModelsState::end_download(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) { table.erase(id); });
}

Result<bool> ModelsState::downloading(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) { return table.count(id) != 0; });
}

Result<void> ModelsState::cancel_download(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) {
    if (auto it = table.find(id); it != table.end()) it->second->store(true);
  });
}

const std::vector<std::string>& ModelsState::allowed_assistant_models() {
  std::call_once(plan_once_, [this] { plan_ = config_.assistant_plan(); });
  return plan_;
}

Result<std::unique_ptr<ModelsState>> make_models_state(const std::filesystem::path& models_dir,
                                                       std::string_view app_version) {
  ModelHttpOptions options;
  options.user_agent = "velmora-quilex/" + std::string(app_version);
  auto http = make_curl_model_http_client(std::move(options));
  if (!http) return unexpected(ErrorCode::kUnavailable, "http client unavailable");
  ModelsConfig config;
  config.models_dir = models_dir;
  config.download_host = default_model_download_host();
  return std::make_unique<ModelsState>(std::move(config), std::move(http).value());
}

}  // namespace vq
