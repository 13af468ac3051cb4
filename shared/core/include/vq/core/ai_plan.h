#pragma once
// The hardware check of the writing assistant: which local models this computer may run and on which
// graphics adapter. probe_hardware() reads the machine once; choose_local_models() is pure. The plan
// is computed once per process and kept in ModelsState (ModelsState::ai_plan()).
// Every function may be called from any thread.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vq {

struct GpuInfo {
  std::string name;   // the adapter's name as its driver reports it
  uint64_t vram = 0;  // dedicated memory in bytes
  bool operator==(const GpuInfo&) const = default;
};

struct HardwareProbe {
  std::vector<GpuInfo> gpus;  // in probe order, names unique
  uint64_t ram = 0;           // total physical memory in bytes; 0 when it cannot be read
  bool operator==(const HardwareProbe&) const = default;
};

struct AiPlan {
  HardwareProbe hardware;
  std::vector<std::string> allowed;        // "gemma-4-e2b", then "gemma-4-e4b"
  std::optional<std::string> gpu;          // adapter name
  std::optional<std::string> recommended;  // model id
  bool not_enough_ram = false;
};

// This build's llama-server is built for the processor only, so no adapter is ever chosen for it.
inline constexpr bool kAssistantServerUsesGpu = false;

// Below this much total memory no local model may run (15 GiB).
inline constexpr uint64_t kAiPlanMinRam = 15ull << 30;
// From this much total memory the larger model may run too (22 GiB).
inline constexpr uint64_t kAiPlanLargeRam = 22ull << 30;
// An adapter needs this much dedicated memory to be used.
inline constexpr uint64_t kAiPlanMinVram = 4'960'128'992ull;

// Total memory (sysinfo) and the display adapters of /sys/class/drm. Never fails: what cannot be
// read is left out.
HardwareProbe probe_hardware();
// The adapters under a DRM class folder: each "card<N>" (in N order) whose driver reports its
// dedicated memory (device/mem_info_vram_total); zero memory and repeated names are skipped.
std::vector<GpuInfo> probe_drm_adapters(const std::filesystem::path& drm_dir);

// The plan for `probe` (taken over into the plan's hardware).
AiPlan choose_local_models(HardwareProbe probe);
// choose_local_models() as this build can run it: without an adapter when the server cannot use one.
AiPlan plan_for_this_build(HardwareProbe probe);

// {"hardware": {"ramBytes", "gpus": [{"name", "vramBytes"}]}, "disabled", "recommended", "allowed",
// "gpu"} in this order; "disabled" is "not_enough_ram" or null.
nlohmann::ordered_json ai_plan_json(const AiPlan& plan);

}  // namespace vq
