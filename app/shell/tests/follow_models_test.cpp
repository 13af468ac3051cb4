/*
 * Checks the two steps from a model id to a speech engine. The finder looks the id up in the
 * catalogue and gives an opener only for an installed speech model; the opener then verifies the
 * files and creates the engine. Both steps report trouble as a failed result, so the tests write
 * good or damaged files into a temporary models folder and look at which step refuses them.
 */
#include "vq/app_shell/follow_models.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "vq/core/encoding.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;

// Fails every request, so a model can only come from the files a test has written to disk.
class NoHttp final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest&) override {
    return unexpected(ErrorCode::kNetwork, "network");
  }
};

TEST(FollowModelFinderTest, OnlyInstalledSpeechModelsAreOpenedAndOnlyAfterVerification) {
  testing::TempFolder temp_folder("vq-follow-models");
  ASSERT_FALSE(temp_folder.path().empty());
  const fs::path dir = temp_folder.path() / "models";
  std::string bytes = "not a model";
  // The size is right and the digest wrong: both strings have 11 bytes, so the file passes for
  // installed and is refused only when its content is hashed.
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
  // The same id that failed above now gives an opener, since a file of the listed size is in
  // place; nothing has been verified yet.
  auto opener = find("speech");
  ASSERT_TRUE(opener) << opener.error().message;
  // The digest does not match: the engine is never created from the file, and the file goes.
  auto engine = (*opener)();
  EXPECT_FALSE(engine);
  EXPECT_FALSE(fs::exists(folder / "model.onnx"));
}

// The library ends the process on files it cannot load; each of these must come back as a failure
// of the opener (the follow worker's "follow-failed") with this test process still running.
TEST(FollowModelFinderTest, BrokenModelFilesFailTheOpenerAndTheProcessLivesOn) {
  const fs::path source = VQ_TINY_TRANSDUCER_MODEL_DIR;
  const std::vector<std::string> names = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                          "tokens.txt"};
  std::map<std::string, std::string> good;
  for (const auto& n : names) good[n] = testing::read_file(source / n);
  const std::string ctc = testing::read_file(fs::path(VQ_TINY_CTC_MODEL_DIR) / "model.int8.onnx");
  // One damaged installation: the files in on_disk replace the good ones, and an empty map stands
  // for the intact model, the only row that must give an engine.
  struct Row {
    const char* name;
    std::map<std::string, std::string> on_disk;  // file -> bytes replacing the good ones
    bool tokens_digest_of_empty;                 // the catalogue vouches for an empty token list
  };
  const std::vector<Row> rows = {
      {"garbage encoder of the right size",
       {{"encoder.int8.onnx", std::string(good["encoder.int8.onnx"].size(), 'x')}},
       false},
      {"CTC graph given as transducer files",
       {{"encoder.int8.onnx", ctc}, {"decoder.int8.onnx", ctc}, {"joiner.int8.onnx", ctc}},
       false},
      {"empty tokens", {{"tokens.txt", ""}}, true},
      {"the good model", {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder temp_folder("vq-follow-broken");
    ASSERT_FALSE(temp_folder.path().empty());
    const fs::path dir = temp_folder.path() / "models";
    std::vector<ModelFile> files;
    for (const auto& n : names) {
      // For the empty token list the catalogue lists size 0 and the digest of no bytes, so the
      // file on disk agrees with its entry and a mismatch can't be what stops it.
      const bool empty = row.tokens_digest_of_empty && n == "tokens.txt";
      files.push_back({n, sha256_hex(empty ? "" : good[n]), empty ? 0 : good[n].size()});
    }
    ModelsConfig config;
    config.models_dir = dir;
    config.catalog = {CatalogModel{"speech", files, "", "es", ModelTier::kAccurate}};
    ModelsState models(config, std::make_unique<NoHttp>());
    const fs::path folder = model_dir(dir, config.catalog[0]);
    fs::create_directories(folder);
    for (const auto& n : names) {
      auto replaced = row.on_disk.find(n);
      // The temporary stream closes at the end of the statement, so the bytes are on disk before
      // the finder looks at them.
      std::ofstream(folder / n, std::ios::binary)
          << (replaced != row.on_disk.end() ? replaced->second : good[n]);
    }
    auto opener = make_follow_model_finder(models)("speech");
    if (!opener) {
      // A wrong-sized file is not even installed: follow_start answers "no_model".
      EXPECT_NE(row.on_disk.size(), 0u);
    } else {
      // The garbage encoder keeps the listed size and so gets as far as this call, where its
      // digest no longer matches.
      auto engine = (*opener)();
      EXPECT_EQ(engine.has_value(), row.on_disk.empty()) << (engine ? "" : engine.error().message);
    }
  }
}

}  // namespace
}  // namespace vq::app
