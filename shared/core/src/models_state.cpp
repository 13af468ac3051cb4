/*
 * Sets up and holds the state behind model downloads. make_models_state builds the configuration,
 * lets environment variables override parts of it when they name a loopback host, and hands it to
 * ModelsState with an HTTP client. ModelsState keeps one shared cancel flag per running download,
 * keyed by model id: begin_download adds it, the cancel calls set it and end_download drops it.
 * The hardware plan is worked out on first use and then kept.
 */
#include "vq/core/models_state.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "model_build_settings.h"
#include "vq/base/diag.h"
#include "vq/core/decimal.h"
#include "vq/core/http_client.h"

namespace vq {

namespace {

const char* env_text(const char* name) {
  // A variable set to nothing counts as unset, so an empty value overrides nothing.
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

bool plain_file_name(const std::string& name) {
  // The name is joined to the model's directory when the file is verified, so a slash or ".."
  // could lead out of it.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// "<id> <file name> <sha-256> <size>" lines: the listed models take these files instead of the
// built-in ones. Any line that does not read leaves the whole catalogue as built.
Result<ModelCatalog> catalog_with_files(ModelCatalog catalog, const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return unexpected(ErrorCode::kIo, "model files list unreadable");
  std::map<std::string, std::vector<ModelFile>> files;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string id, name, digest, rest;
    uint64_t size = 0;
    // Reading `rest` succeeds only if a fifth field is there, so "id name digest 10 x" is refused.
    // A size too large for 64 bits fails the extraction and is refused too.
    if (!(fields >> id >> name >> digest >> size) || (fields >> rest) || !plain_file_name(name) ||
        digest.size() != 64 || find_catalog_model(catalog, id) == nullptr) {
      return unexpected(ErrorCode::kInvalidInput, "model files list: bad line: " + line);
    }
    // Lines with the same id add up in the order they are listed.
    files[id].push_back({name, digest, size});
  }
  for (auto& model : catalog) {
    // The model's whole file list is replaced, not merged, so a listed model needs a line for each
    // of its files. Models without a line keep their built-in files.
    if (auto it = files.find(model.id); it != files.end()) model.files = it->second;
  }
  return catalog;
}

}  // namespace

std::string default_model_download_host() { return detail::kModelDownloadHost; }

Result<std::unique_ptr<HttpClient>> make_model_http_client(ModelHttpOptions options) {
  VQ_TRY_VOID(check_curl_available());
  HttpClientOptions client;
  client.user_agent = std::move(options.user_agent);
  client.timeout = std::chrono::milliseconds(0);  // a model takes as long as it keeps flowing
  client.connect_timeout = options.connect_timeout;
  HttpTransferOptions transfer;
  transfer.ca_file = std::move(options.ca_file);
  // With the total timeout off, the read timeout is handed on as the stall limit.
  transfer.stall_timeout = options.read_timeout;
  transfer.https_only = true;
  return make_curl_http_client(std::move(client), std::move(transfer));
}

ModelsState::ModelsState(ModelsConfig config, std::unique_ptr<HttpClient> http)
    : config_(std::move(config)), http_(std::move(http)) {
  // ai_plan calls this without a check, and calling an empty std::function throws.
  if (!config_.probe_hardware) config_.probe_hardware = [] { return vq::probe_hardware(); };
}

// Success with a null flag means this id is already downloading; the caller must tell that apart
// from an error. A new flag starts with the value of ending_, so a download begun after
// cancel_all_downloads is cancelled from the start.
Result<CancelFlag> ModelsState::begin_download(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) -> CancelFlag {
    if (table.count(id) != 0) return nullptr;
    auto flag = std::make_shared<std::atomic<bool>>(ending_.load());
    table.emplace(id, flag);
    return flag;
  });
}

// Needed after each download that began, cancelled or failed ones included: while the entry stays,
// begin_download returns null for that id. Whoever still holds the flag can go on reading it, as
// ownership is shared.
Result<void> ModelsState::end_download(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) { table.erase(id); });
}

Result<bool> ModelsState::downloading(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) { return table.count(id) != 0; });
}

Result<void> ModelsState::cancel_download(const std::string& id) {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) {
    // Only asks for the stop. The entry stays, so downloading() remains true until end_download;
    // an id that is not in the table is ignored.
    if (auto it = table.find(id); it != table.end()) it->second->store(true);
  });
}

Result<void> ModelsState::cancel_all_downloads() {
  return downloads_.with([&](std::map<std::string, CancelFlag>& table) {
    // Set under the same lock that begin_download takes, so no download slips through: its flag is
    // either in the table for the loop below or created later from ending_ as true.
    ending_ = true;
    for (auto& [id, flag] : table) flag->store(true);
  });
}

const AiPlan& ModelsState::ai_plan() {
  // Concurrent first callers wait for one probe. If the probe throws, the once flag stays unset
  // and the next call tries again.
  std::call_once(plan_once_, [this] { plan_ = plan_for_this_build(config_.probe_hardware()); });
  return plan_;
}

Result<std::unique_ptr<ModelsState>> make_models_state(const std::filesystem::path& models_dir,
                                                       std::string_view user_agent) {
  ModelHttpOptions options;
  options.user_agent = std::string(user_agent);
  ModelsConfig config;
  config.models_dir = models_dir;
  config.download_host = default_model_download_host();
  // A local test host may stand in for the built-in one, with its own CA and its own files; never
  // a remote one, so the built-in digests cannot be swapped for someone else's.
  if (const char* host = env_text("VELMORA_QUILEX_MODEL_HOST")) {
    if (is_loopback_service_url("https://" + std::string(host) + "/")) {
      config.download_host = host;
      if (const char* ca = env_text("VELMORA_QUILEX_MODEL_CA")) options.ca_file = ca;
      if (const char* list = env_text("VELMORA_QUILEX_MODEL_FILES")) {
        // The catalogue is passed as a copy, so a list that is refused leaves config.catalog as it
        // was.
        auto catalog = catalog_with_files(config.catalog, list);
        if (catalog)
          config.catalog = std::move(catalog).value();
        else
          diag::log("models", "ignoring VELMORA_QUILEX_MODEL_FILES: {}", catalog.error().message);
      }
      // The hardware check sees this much memory instead of the machine's, so that a test of the
      // assistant runs the same on a small machine.
      if (const char* ram = env_text("VELMORA_QUILEX_MODEL_RAM")) {
        if (auto bytes = parse_decimal<uint64_t>(ram, false))
          config.probe_hardware = [bytes = *bytes] {
            HardwareProbe probe = vq::probe_hardware();
            // Only the memory figure is replaced; the rest of the probe is real. For example,
            // 8589934592 makes the plan see 8 GiB.
            probe.ram = bytes;
            return probe;
          };
        else
          diag::log("models", "ignoring VELMORA_QUILEX_MODEL_RAM: not a number of bytes");
      }
    } else {
      diag::log("models",
                "ignoring VELMORA_QUILEX_MODEL_HOST: only a loopback host may replace the built-in one");
    }
  }
  auto http = make_model_http_client(std::move(options));
  if (!http) return unexpected(ErrorCode::kUnavailable, "http client unavailable");
  return std::make_unique<ModelsState>(std::move(config), std::move(http).value());
}

}  // namespace vq
