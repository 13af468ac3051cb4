#include "vq/core/models_state.h"

#include "model_build_settings.h"

namespace vq {

std::string default_model_download_host() { return detail::kModelDownloadHost; }

ModelsState::ModelsState(ModelsConfig config, std::unique_ptr<ModelHttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {
  if (!config_.probe_hardware) config_.probe_hardware = [] { return vq::probe_hardware(); };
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

const AiPlan& ModelsState::ai_plan() {
  std::call_once(plan_once_, [this] { plan_ = choose_local_models(config_.probe_hardware()); });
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
