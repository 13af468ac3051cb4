/*
 * Checks how a machine's memory and graphics cards turn into a plan of local models, from the
 * probe to the JSON. Made-up probes go straight to the chooser, the card scan runs over a folder
 * laid out by the test, and only one test reads the real machine. The last test joins the steps:
 * several threads and then a command ask one state object for its plan, and the hardware is probed
 * once.
 */
#include "vq/core/ai_plan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "vq/core/model_commands.h"
#include "vq/core/models_state.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq {
namespace {

constexpr uint64_t kGiB = 1ull << 30;

TEST(ChooseLocalModels, FollowsMemoryAndAdapters) {
  struct Row {
    const char* name;
    HardwareProbe probe;
    std::vector<std::string> allowed;
    std::optional<std::string> gpu;
    bool not_enough_ram;
  };
  // System memory decides the models: from 15 GiB one is allowed, from 22 GiB two, and each limit
  // is tested exactly and one byte short. Cards only decide `gpu`, so a 24 GiB card does not make
  // up for missing RAM and is not chosen then. Unreadable memory is 0 and counts as too little.
  const std::vector<Row> rows = {
      {"16 GiB, one 8 GiB card", {{{"Card A", 8 * kGiB}}, 16 * kGiB}, {"gemma-4-e2b"}, "Card A", false},
      {"32 GiB, small card",
       {{{"Small", 2 * kGiB}}, 32 * kGiB},
       {"gemma-4-e2b", "gemma-4-e4b"},
       std::nullopt,
       false},
      {"exactly 15 GiB", {{}, 15 * kGiB}, {"gemma-4-e2b"}, std::nullopt, false},
      {"one byte under 15 GiB", {{{"Big", 24 * kGiB}}, 15 * kGiB - 1}, {}, std::nullopt, true},
      {"unreadable memory", {{}, 0}, {}, std::nullopt, true},
      {"22 GiB", {{}, 22 * kGiB}, {"gemma-4-e2b", "gemma-4-e4b"}, std::nullopt, false},
      {"one byte under 22 GiB", {{}, 22 * kGiB - 1}, {"gemma-4-e2b"}, std::nullopt, false},
      {"card just under the threshold",
       {{{"Under", kAiPlanMinVram - 1}}, 16 * kGiB},
       {"gemma-4-e2b"},
       std::nullopt,
       false},
      {"card at the threshold", {{{"At", kAiPlanMinVram}}, 16 * kGiB}, {"gemma-4-e2b"}, "At", false},
      {"equal memory: the later card",
       {{{"First", 8 * kGiB}, {"Second", 8 * kGiB}}, 16 * kGiB},
       {"gemma-4-e2b"},
       "Second",
       false},
      {"the larger card",
       {{{"Large", 12 * kGiB}, {"Medium", 8 * kGiB}}, 16 * kGiB},
       {"gemma-4-e2b"},
       "Large",
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const AiPlan plan = choose_local_models(row.probe);
    EXPECT_EQ(plan.hardware, row.probe);
    EXPECT_EQ(plan.allowed, row.allowed);
    EXPECT_EQ(plan.gpu, row.gpu);
    EXPECT_EQ(plan.not_enough_ram, row.not_enough_ram);
    // The recommendation stays "gemma-4-e2b" even where a second model is allowed.
    EXPECT_EQ(plan.recommended,
              row.not_enough_ram ? std::nullopt : std::optional<std::string>("gemma-4-e2b"));
  }
}

TEST(AiPlanJson, KeysInOrder) {
  const AiPlan plan = choose_local_models({{{"Card A", 8 * kGiB}}, 16 * kGiB});
  // Compared as text because key order is part of the check. Values that do not apply appear as
  // null instead of being left out; 16 GiB is 16 * 2^30 = 17179869184.
  EXPECT_EQ(ai_plan_json(plan).dump(),
            R"({"hardware":{"ramBytes":17179869184,"gpus":[{"name":"Card A","vramBytes":8589934592}]},)"
            R"("disabled":null,"recommended":"gemma-4-e2b","allowed":["gemma-4-e2b"],"gpu":"Card A"})");
  EXPECT_EQ(ai_plan_json(choose_local_models({{}, 8 * kGiB})).dump(),
            R"({"hardware":{"ramBytes":8589934592,"gpus":[]},"disabled":"not_enough_ram",)"
            R"("recommended":null,"allowed":[],"gpu":null})");
}

using testing::write_file;

TEST(ProbeDrmAdapters, ListsCardsWithDedicatedMemory) {
  testing::TempFolder dir;
  const auto drm = dir.path();
  // card10 sorts after card2 by number, not by text.
  write_file(drm / "card10/device/mem_info_vram_total", "17179869184\n");
  write_file(drm / "card10/device/uevent", "DRIVER=amdgpu\nPCI_ID=1002:73BF\n");
  write_file(drm / "card2/device/mem_info_vram_total", "8589934592\n");
  write_file(drm / "card2/device/product_name", "Radeon Test\n");
  // Same name as card2: kept once, with card2's memory.
  write_file(drm / "card3/device/mem_info_vram_total", "4294967296\n");
  write_file(drm / "card3/device/product_name", "Radeon Test\n");
  // No dedicated memory reported, zero memory, garbage, a connector folder.
  write_file(drm / "card0/device/uevent", "DRIVER=i915\n");
  write_file(drm / "card4/device/mem_info_vram_total", "0\n");
  write_file(drm / "card5/device/mem_info_vram_total", "lots\n");
  write_file(drm / "card2-DP-1/device/mem_info_vram_total", "1\n");
  // This folder and the connector above hold a readable, non-zero amount, so only their names can
  // keep them out of the list.
  write_file(drm / "renderD128/device/mem_info_vram_total", "1\n");

  // card2 is named by its product_name; card10 has none, so its name is built from the driver and
  // PCI id in uevent.
  EXPECT_EQ(probe_drm_adapters(drm),
            (std::vector<GpuInfo>{{"Radeon Test", 8 * kGiB}, {"amdgpu 1002:73BF", 16 * kGiB}}));
  EXPECT_TRUE(probe_drm_adapters(drm / "absent").empty());
}

// The amount differs by machine, so the test asks only that it is not 0, which stands for
// unreadable memory in the first table.
TEST(ProbeHardware, ReadsThisMachinesMemory) { EXPECT_GT(probe_hardware().ram, 0u); }

TEST(ModelsStatePlan, ProbesOnceForAllCallers) {
  // Atomic because the probe may run on any of the reader threads, and declared before `state`,
  // whose callback refers to it, so that it outlives the state.
  std::atomic<int> probes{0};
  ModelsConfig config;
  config.probe_hardware = [&] {
    ++probes;
    return HardwareProbe{{{"Card A", 8 * kGiB}}, 32 * kGiB};
  };
  ModelsState state(std::move(config), nullptr);
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) readers.emplace_back([&] { EXPECT_EQ(state.ai_plan().allowed.size(), 2u); });
  for (auto& t : readers) t.join();
  EXPECT_EQ(probes.load(), 1);

  const auto payload = json::parse("{}").value();
  auto answer = ai_plan_command(state, CommandArgs("ai_plan", payload));
  ASSERT_TRUE(answer);
  // The card is listed, but this build's assistant server runs on the processor only.
  EXPECT_EQ((*answer)["hardware"]["gpus"][0]["name"], "Card A");
  EXPECT_TRUE((*answer)["gpu"].is_null());
  // Still 1: the command answers from the plan already made and does not probe again.
  EXPECT_EQ(probes.load(), 1);
}

}  // namespace
}  // namespace vq
