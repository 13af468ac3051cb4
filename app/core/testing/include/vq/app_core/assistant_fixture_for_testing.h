#pragma once
// The assistant over real components: the generated tiny chat model installed as the catalogue's
// "gemma-4-e2b" in a temporary models folder, the llama-server copied into the test executable's
// resource folder, and a plan that allows that model on the processor. The tiny model answers every
// chat with kTinyPhrase. Each test owns its states; a server left in the slot ends with them.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "vq/app_core/assistant_run.h"
#include "vq/core/model_verify.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {

inline constexpr std::string_view kTinyPhrase = "Ready now.";

class AssistantFixtureForTesting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One compute thread: the tiny model needs no more, and the test machine is shared.
    setenv("LLAMA_ARG_THREADS", "1", 1);
  }

  void SetUp() override {
    namespace fs = std::filesystem;
    auto resources = program_resource_folder();
    if (!resources || !fs::is_regular_file(*resources / kLlamaServerPath))
      GTEST_SKIP() << "llama-server not in the resource folder";
    ASSERT_FALSE(dir_.empty());
    const fs::path chat_dir = VQ_TINY_CHAT_DIR;
    ModelsConfig config;
    config.models_dir = dir_ / "models";
    config.catalog = {model_entry("gemma-4-e2b", chat_dir / "tiny-chat.gguf"),
                      model_entry("gemma-4-e4b", chat_dir / "truncated.gguf")};
    install(config, config.catalog[0], chat_dir / "tiny-chat.gguf");
    // 16 GiB and no graphics card: the smaller model on the processor.
    config.probe_hardware = [] { return HardwareProbe{{}, 16ull << 30}; };
    models_ = std::make_shared<ModelsState>(std::move(config), nullptr);
    plan_.recommended = "gemma-4-e2b";
    plan_.allowed = {"gemma-4-e2b", "gemma-4-e4b"};
  }
  void TearDown() override { assistant_.reset(); }

  static CatalogModel model_entry(const std::string& id, const std::filesystem::path& file) {
    ModelFile f{"model.gguf", sha256_file(file).value(), std::filesystem::file_size(file)};
    return CatalogModel{id, {f}, "", std::nullopt, ModelTier::kAssistant};
  }
  static void install(const ModelsConfig& config, const CatalogModel& entry,
                      const std::filesystem::path& file) {
    const auto folder = model_dir(config.models_dir, entry);
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(file, folder / "model.gguf");
  }
  void install_second_model() {
    ModelsConfig config;
    config.models_dir = models_->models_dir();
    install(config, models_->catalog()[1], std::filesystem::path(VQ_TINY_CHAT_DIR) / "truncated.gguf");
  }

  AssistantJobServices job_services() {
    return AssistantJobServices{models_.get(), assistant_.get(), &events_,
                                [this](ModelsState&) { return plan_; }, program_resource_folder};
  }
  int server_pid() {
    auto slot = assistant_->server.lock_even_if_poisoned();
    return slot->server ? slot->server->pid() : -1;
  }
  std::vector<nlohmann::ordered_json> progress() const {
    std::vector<nlohmann::ordered_json> out;
    for (const auto& e : events_.emitted()) {
      EXPECT_EQ(e.target, "main");
      if (e.event == "assistant-progress") out.push_back(e.payload);
    }
    return out;
  }
  static nlohmann::ordered_json step(bool loading, uint64_t done, uint64_t total) {
    return {{"loading", loading}, {"done", done}, {"total", total}};
  }

  testing::TempFolder folder_{"vq-assistant"};
  const std::filesystem::path dir_ = folder_.path();
  std::shared_ptr<ModelsState> models_;
  std::shared_ptr<AssistantState> assistant_ = std::make_shared<AssistantState>();
  AssistantPlanView plan_;
  testing::RecordingEventSink events_;
};

}  // namespace vq::app
