#include "vq/app_shell/follow_models.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "vq/core/encoding.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;

class NoHttp final : public ModelHttpClient {
 public:
  Result<void> get(const std::string&, std::optional<uint64_t>, const HeadHandler&,
                   const ChunkHandler&) override {
    return unexpected(ErrorCode::kNetwork, "network");
  }
};

TEST(FollowModelFinderTest, OnlyInstalledSpeechModelsAreOpenedAndOnlyAfterVerification) {
  fs::path dir = fs::temp_directory_path() / ("vq-follow-models-" + std::to_string(getpid()));
  fs::remove_all(dir);
  std::string bytes = "not a model";
  ModelFile file{"model.onnx", sha256_hex("other bytes"), bytes.size()};
  ModelsConfig config;
  config.models_dir = dir;
  config.catalog = {CatalogModel{"speech", {file}, "", "es", ModelTier::kLive},
                    CatalogModel{"writer", {file}, "", std::nullopt, ModelTier::kAssistant}};
  ModelsState models(config, std::make_unique<NoHttp>());
  auto find = make_follow_model_finder(models);

  EXPECT_FALSE(find("unknown"));
  EXPECT_FALSE(find("writer")) << "assistant models do not recognise speech";
  EXPECT_FALSE(find("speech")) << "not installed";

  fs::path folder = model_dir(dir, config.catalog[0]);
  fs::create_directories(folder);
  std::ofstream(folder / "model.onnx", std::ios::binary) << bytes;
  auto opener = find("speech");
  ASSERT_TRUE(opener) << opener.error().message;
  // The digest does not match: the engine is never created from the file, and the file goes.
  auto engine = (*opener)();
  EXPECT_FALSE(engine);
  EXPECT_FALSE(fs::exists(folder / "model.onnx"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vq::app
