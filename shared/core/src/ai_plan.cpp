/*
 * Probes RAM and graphics adapters, then picks which local AI models the machine may run and which
 * adapter to use. The probe reads sysinfo and the DRM folder in sysfs into a plain record. The
 * choice depends only on that record and fixed thresholds, so it can be run on made-up hardware. A
 * build-specific step may then drop the adapter, and the finished plan is written out as JSON.
 */
#include "vq/core/ai_plan.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include "vq/base/ascii.h"
#include "vq/core/decimal.h"
#include "vq/core/strict_json.h"

namespace vq {
namespace {

// sysfs attributes are small; anything larger is not what we look for.
constexpr std::streamsize kAttributeLimit = 4096;

// Returns none only when the file cannot be opened; an empty file gives an empty string. Longer
// content is cut at the limit, and trailing newlines, spaces and NULs are removed so that numbers
// can be parsed strictly.
std::optional<std::string> read_attribute(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kAttributeLimit, '\0');
  in.read(text.data(), kAttributeLimit);
  // A short file makes read set the fail state, so the length comes from gcount and not from the
  // stream's state.
  text.resize(static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// Accepts "card0" but not connector entries such as "card0-HDMI-A-1", nor a bare "card". A number
// too large for unsigned gives none.
std::optional<unsigned> card_number(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "card") != 0) return std::nullopt;
  const std::string_view digits = std::string_view(name).substr(4);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string uevent_field(const std::string& uevent, std::string_view key) {
  size_t pos = 0;
  while (pos < uevent.size()) {
    size_t end = uevent.find('\n', pos);
    if (end == std::string::npos) end = uevent.size();
    std::string_view line(uevent.data() + pos, end - pos);
    // The '=' must follow the key directly, so a longer key that merely starts with this one does
    // not match. An empty value and a missing key both give an empty string.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      return std::string(line.substr(key.size() + 1));
    pos = end + 1;
  }
  return {};
}

bool printable(const std::string& text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return ascii::is_control(c); });
}

// The product name when the driver gives one, else "<driver> <vendor:device>", else the card name.
std::string adapter_name(const std::filesystem::path& device, const std::string& card) {
  if (auto product = read_attribute(device / "product_name");
      product && !product->empty() && printable(*product))
    return *product;
  const std::string uevent = read_attribute(device / "uevent").value_or("");
  std::string name = uevent_field(uevent, "DRIVER");
  const std::string pci = uevent_field(uevent, "PCI_ID");
  // With DRIVER=amdgpu and PCI_ID=1002:73BF the name is "amdgpu 1002:73BF"; without a driver it is
  // the id alone, with no leading space.
  if (!pci.empty()) name += (name.empty() ? "" : " ") + pci;
  return name.empty() || !printable(name) ? card : name;
}

uint64_t total_ram() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes; widening first keeps the product in 64 bits where
  // long is 32 bits.
  return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace

std::vector<GpuInfo> probe_drm_adapters(const std::filesystem::path& drm_dir) {
  std::vector<std::pair<unsigned, std::string>> cards;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing: the walk stops and the
  // cards found so far are used.
  for (std::filesystem::directory_iterator it(drm_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (auto number = card_number(name)) cards.emplace_back(*number, name);
  }
  // Directory order is unspecified, so cards are sorted by number, which puts card2 before card10.
  // This order also settles ties in choose_local_models.
  std::sort(cards.begin(), cards.end());
  std::vector<GpuInfo> gpus;
  for (const auto& [number, card] : cards) {
    const std::filesystem::path device = drm_dir / card / "device";
    const auto vram_text = read_attribute(device / "mem_info_vram_total");
    // An adapter that does not report its memory total, or reports zero or something that is not a
    // number, is left out of the list.
    if (!vram_text) continue;
    const auto vram = parse_decimal<uint64_t>(*vram_text, false);
    if (!vram || *vram == 0) continue;
    GpuInfo gpu{adapter_name(device, card), *vram};
    // Adapters are told apart by name alone, so of two identical cards only the lower-numbered one
    // is listed.
    if (std::any_of(gpus.begin(), gpus.end(), [&](const GpuInfo& g) { return g.name == gpu.name; })) continue;
    gpus.push_back(std::move(gpu));
  }
  return gpus;
}

HardwareProbe probe_hardware() {
  HardwareProbe probe;
  probe.ram = total_ram();
  probe.gpus = probe_drm_adapters("/sys/class/drm");
  return probe;
}

AiPlan choose_local_models(HardwareProbe probe) {
  AiPlan plan;
  plan.hardware = std::move(probe);
  // Returning here leaves the allowed list, the recommendation and the adapter unset. The hardware
  // is already stored, so it can still be reported.
  if (plan.hardware.ram < kAiPlanMinRam) {
    plan.not_enough_ram = true;
    return plan;
  }
  plan.allowed.emplace_back("gemma-4-e2b");
  if (plan.hardware.ram >= kAiPlanLargeRam) plan.allowed.emplace_back("gemma-4-e4b");
  plan.recommended = "gemma-4-e2b";
  // Points into plan.hardware.gpus, so that list must not change before the name is taken below.
  const GpuInfo* best = nullptr;
  for (const GpuInfo& gpu : plan.hardware.gpus) {
    // ">=": on equal memory the adapter listed later wins.
    if (gpu.vram >= kAiPlanMinVram && (best == nullptr || gpu.vram >= best->vram)) best = &gpu;
  }
  if (best != nullptr) plan.gpu = best->name;
  return plan;
}

AiPlan plan_for_this_build(HardwareProbe probe) {
  AiPlan plan = choose_local_models(std::move(probe));
  // Only the choice is cleared; the detected adapters stay in plan.hardware and still appear in
  // the JSON.
  if (!kAssistantServerUsesGpu) plan.gpu.reset();
  return plan;
}

// ordered_json keeps insertion order, so the order of the assignments here is the order of keys in
// the output.
nlohmann::ordered_json ai_plan_json(const AiPlan& plan) {
  using Json = nlohmann::ordered_json;
  Json gpus = Json::array();
  for (const GpuInfo& gpu : plan.hardware.gpus) {
    Json entry;
    entry["name"] = gpu.name;
    entry["vramBytes"] = gpu.vram;
    gpus.push_back(std::move(entry));
  }
  Json hardware;
  hardware["ramBytes"] = plan.hardware.ram;
  hardware["gpus"] = std::move(gpus);
  Json out;
  out["hardware"] = std::move(hardware);
  // The key is present either way: null when models can run, otherwise the reason as text.
  out["disabled"] = plan.not_enough_ram ? Json("not_enough_ram") : Json(nullptr);
  out["recommended"] = json::json_or_null(plan.recommended);
  out["allowed"] = plan.allowed;
  out["gpu"] = json::json_or_null(plan.gpu);
  return out;
}

}  // namespace vq
