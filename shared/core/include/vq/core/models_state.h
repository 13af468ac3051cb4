#pragma once
// ModelsState: the long-lived state the model commands share, created once at start-up and alive
// until exit. It holds the catalogue, the models folder, the download host, the HTTP client of the
// downloads, the verification cache, the downloads table (model id -> cancel flag, present exactly
// while that download runs) and the assistant plan (computed on first use, then kept).
// Every method may be called from any thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/ai_plan.h"
#include "vq/core/guarded.h"
#include "vq/core/http_client.h"
#include "vq/core/model_catalog.h"
#include "vq/core/model_verify.h"

namespace vq {

struct ModelsConfig {
  std::filesystem::path models_dir;
  ModelCatalog catalog = builtin_model_catalog();
  // Host (optionally host:port) of https://<host>/quilex/models/<id>/<file>.
  std::string download_host;
  // The hardware check behind the assistant plan; called once, on the plan's first use.
  // probe_hardware() when empty; tests inject their machine here.
  std::function<HardwareProbe()> probe_hardware;
};

// The download host the build was configured with.
std::string default_model_download_host();

// Settings of the downloads' HTTP client, which always verifies TLS, speaks only https, follows no
// redirects, asks for no transparent decompression and has no limit on the whole transfer.
struct ModelHttpOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
  // The longest wait for the next body byte, or for the end of the head, before the transfer fails
  // as a network error. Head bytes do not restart it: a head sent a byte at a time still ends.
  std::chrono::milliseconds read_timeout{30'000};
  // Trust only this CA bundle instead of the system's (the tests' own CA).
  std::optional<std::filesystem::path> ca_file;
};

// The libcurl client of the downloads. Fails with "http client unavailable" when libcurl cannot be
// initialised.
Result<std::unique_ptr<HttpClient>> make_model_http_client(ModelHttpOptions options);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class ModelsState {
 public:
  ModelsState(ModelsConfig config, std::unique_ptr<HttpClient> http);
  ModelsState(const ModelsState&) = delete;
  ModelsState& operator=(const ModelsState&) = delete;

  const ModelCatalog& catalog() const { return config_.catalog; }
  const std::filesystem::path& models_dir() const { return config_.models_dir; }
  const std::string& download_host() const { return config_.download_host; }
  HttpClient& http() { return *http_; }
  VerifyCache& verify_cache() { return verify_cache_; }

  // Inserts `id` with a new cancel flag; none when it is already present (a download runs).
  Result<CancelFlag> begin_download(const std::string& id);
  Result<void> end_download(const std::string& id);
  Result<bool> downloading(const std::string& id);
  // Sets the running download's flag; nothing when there is none.
  Result<void> cancel_download(const std::string& id);
  // The program ends: every running download is cancelled as cancel_download does, and one begun
  // later starts cancelled.
  Result<void> cancel_all_downloads();

  // The assistant plan: the first caller probes the hardware and chooses the models, concurrent
  // first callers wait for it, later callers read the kept plan.
  const AiPlan& ai_plan();

 private:
  ModelsConfig config_;
  std::unique_ptr<HttpClient> http_;
  VerifyCache verify_cache_;
  Guarded<std::map<std::string, CancelFlag>> downloads_;
  std::atomic<bool> ending_{false};
  std::once_flag plan_once_;
  AiPlan plan_;  // written once under plan_once_
};

// The program's state: the built-in catalogue, the configured download host and a libcurl client
// with the program's user agent. Fails with "http client unavailable".
// VELMORA_QUILEX_MODEL_HOST (a loopback host only) stands in a local host; only then are
// VELMORA_QUILEX_MODEL_CA, VELMORA_QUILEX_MODEL_FILES and VELMORA_QUILEX_MODEL_RAM (the memory in
// bytes the hardware check sees) read too.
Result<std::unique_ptr<ModelsState>> make_models_state(const std::filesystem::path& models_dir,
                                                       std::string_view user_agent);

}  // namespace vq
