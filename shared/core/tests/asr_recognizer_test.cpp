// The recogniser over the real sherpa-onnx library of the pinned package, with the tiny generated
// CTC model (tools/test-models) and espeak-ng speech synthesised at build time.
#include "vq/core/asr_recognizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "asr_result.h"
#include "asr_sherpa_api.h"
#include "vq/core/encoding.h"
#include "vq/core/model_verify.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq {
namespace {

using testing::read_file;

// The white-space separated words of a recognised text.
std::vector<std::string> split_words_for_testing(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Mono 16-bit PCM WAV to floats in [-1, 1]; empty when the file is not that.
std::vector<float> read_wav_16k(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  std::vector<float> samples;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
    return samples;
  size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + pos + 4, 4);
    if (bytes.compare(pos, 4, "data") == 0) {
      size_t n = std::min<size_t>(size, bytes.size() - pos - 8) / 2;
      samples.resize(n);
      for (size_t i = 0; i < n; ++i) {
        int16_t s = 0;
        std::memcpy(&s, bytes.data() + pos + 8 + 2 * i, 2);
        samples[i] = static_cast<float>(s) / 32768.0f;
      }
      return samples;
    }
    pos += 8 + size + (size & 1);
  }
  return samples;
}

std::vector<ModelFile> ctc_files() { return {{"model.int8.onnx", "", 0}, {"tokens.txt", "", 0}}; }

class RecognizerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto lib = load_sherpa_library(VQ_SHERPA_LIBRARY_PATH);
    ASSERT_TRUE(lib) << lib.error().message;
    library_ = new std::shared_ptr<const SherpaLibrary>(std::move(lib).value());
  }
  static void TearDownTestSuite() {
    delete library_;
    library_ = nullptr;
  }
  static std::shared_ptr<const SherpaLibrary> library() { return *library_; }

  static std::shared_ptr<const SherpaLibrary>* library_;
  testing::TempFolder dir_;
};
std::shared_ptr<const SherpaLibrary>* RecognizerTest::library_ = nullptr;

TEST_F(RecognizerTest, LoadedLibraryIsThePinnedVersion) {
  EXPECT_EQ(sherpa_library_version(*library()), kSherpaVersion);
  auto shared = shared_sherpa_library();
  ASSERT_TRUE(shared) << shared.error().message;
  EXPECT_EQ(shared->get(), shared_sherpa_library()->get());
  auto wrong = load_sherpa_library(dir_.path() / "libmissing.so");
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().message.find("recogniser library unavailable"), std::string::npos);
}

TEST_F(RecognizerTest, TranscribesSpeechIntoTheWordTokenAndSilenceIntoNothing) {
  auto recognizer = create_recognizer(library(), VQ_TINY_CTC_MODEL_DIR, ctc_files());
  ASSERT_TRUE(recognizer) << recognizer.error().message;

  std::vector<float> speech = read_wav_16k(VQ_TEST_SPEECH_WAV);
  ASSERT_GT(speech.size(), 16000u);
  auto text = (*recognizer)->transcribe(speech);
  ASSERT_TRUE(text.has_value());
  auto words = split_words_for_testing(*text);
  ASSERT_FALSE(words.empty()) << *text;
  for (const auto& w : words) EXPECT_EQ(w, "word") << *text;

  std::vector<float> silence(32000, 0.0f);
  auto quiet = (*recognizer)->transcribe(silence);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(*quiet, "");

  // An empty window still goes through a stream and comes back as a (normally empty) text.
  auto empty = (*recognizer)->transcribe({});
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
}

std::vector<ModelFile> transducer_files() {
  return {{"encoder.int8.onnx", "", 0},
          {"decoder.int8.onnx", "", 0},
          {"joiner.int8.onnx", "", 0},
          {"tokens.txt", "", 0}};
}

TEST_F(RecognizerTest, TransducerModelRecognisesSpeechWordByWord) {
  auto recognizer = create_recognizer(library(), VQ_TINY_TRANSDUCER_MODEL_DIR, transducer_files());
  ASSERT_TRUE(recognizer) << recognizer.error().message;
  std::vector<float> speech = read_wav_16k(VQ_TEST_SPEECH_WAV);
  auto text = (*recognizer)->transcribe(speech);
  ASSERT_TRUE(text.has_value());
  auto words = split_words_for_testing(*text);
  EXPECT_GE(words.size(), 2u) << *text;
  for (const auto& w : words) EXPECT_EQ(w, "word") << *text;
  auto quiet = (*recognizer)->transcribe(std::vector<float>(32000, 0.0f));
  ASSERT_TRUE(quiet.has_value());
  EXPECT_EQ(*quiet, "");
}

// How a creation in a child process ended: 0 created, 1 refused as CreateFailed, 2 any other
// failure; the library's own end of the process shows as its exit status (255).
[[noreturn]] void exit_with(const Result<std::unique_ptr<Recognizer>>& created) {
  std::_Exit(created ? 0 : recognizer_error(created.error()) == RecognizerError::kCreateFailed ? 1 : 2);
}

// Token lists against the real library, each creation in a child process so the suite survives
// the library ending one. A list the library takes is created through the check; a list the
// library ends the process on is refused before the library reads it, and the library, given it
// alone, ends the process (so the check refuses no more than the library).
TEST_F(RecognizerTest, TokenListsTheLibraryEndsOnAreRefusedAndTheOthersCreated) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* tokens;
    bool library_takes;
  };
  struct Layout {
    const char* name;
    std::filesystem::path source;
    std::vector<ModelFile> files;
    std::vector<Row> rows;
  };
  // Both tiny models have a vocabulary of two ids: "▁word" and the blank.
  const std::vector<Layout> layouts = {
      {"transducer",
       VQ_TINY_TRANSDUCER_MODEL_DIR,
       transducer_files(),
       {
           {"\xE2\x96\x81word 0\n<blk> 1\n", true},
           {"\xE2\x96\x81word 0\r\n<blk> 1", true},
           {"\n<blk> 1\n", true},                                // an empty line is the id 0
           {"\xE2\x96\x81word 5\n<blk> 1\n", true},              // two ids, the blank's the last
           {"<blk> 1\n<blk> 0\n", true},                         // the first line of a symbol counts
           {"\xE2\x96\x81word 0\nfoo 0\n<blk> 1\n", true},       // so does the first of an id
           {"\xE2\x96\x81word 0\n4294967296\n<blk> 1\n", true},  // a lone id is cut to 32 bits: 0
           {"x -99999999999\n<blk> 1\n", true},                  // a symbol's id stops at its limit
           {"", false},
           {"\n", false},
           {"<blk>\n", false},  // a lone field is an id, not a symbol
           {"a 0\n\nb 1\n", false},
           {"<eps> 0\n\xE2\x96\x81word 1\n", false},  // a CTC blank is no transducer's
           {"<blk> 0\n\xE2\x96\x81word 1\n", false},  // the blank not last
           {"\xE2\x96\x81word 0\n<blk> 1\n<blk> 2\n", false},
           {"x 5\n<blk> 1\n\n", false},  // the closing empty line is a third id
           {"\xE2\x96\x81word 0\n2x\n<blk> 1\n", false},
           {"\xE2\x96\x81word 0\n99999999999999999999\n<blk> 1\n", false},  // -1 once cut
           {"\xE2\x96\x81word 0\n<blk> 99999999999\n", false},
           {"\xE2\x96\x81word 0\n<blk> -\n", false},  // one id, where the model has two
           {"<blk> 0\n", false},
           {"\xE2\x96\x81word 0\nx 1\n<blk> 2\n", false},  // three ids
           {"\xE2\x96\x81word 0\n<blk> 1x\n", false},
           {"\xE2\x96\x81word 0\n<blk> 1 extra\n", false},
       }},
      {"ctc",
       VQ_TINY_CTC_MODEL_DIR,
       ctc_files(),
       {
           {"<blk> 0\n\xE2\x96\x81word 1\n", true},
           {"<eps> 0\n\xE2\x96\x81word 1\n", true},
           {"<blank> 0\n\xE2\x96\x81word 1\n", true},
           {"\xE2\x96\x81word 0\n<blk> 1\n<blk> 2\n", true},  // anywhere, any id
           {"<blk> 1\n", true},
           {"", false},
           {"\n", false},
           {"<blk>\n", false},
           {"a 0\n\nb 1\n", false},
           {"<BLK> 0\n\xE2\x96\x81word 1\n", false},
           {"<blk> 0\na 1 extra\n", false},
           {"<blk> 0\na x\n", false},
           {"<blk> 0\na 12x\n", false},
       }},
  };
  for (const auto& layout : layouts) {
    for (const auto& row : layout.rows) {
      SCOPED_TRACE(std::string(layout.name) + " " + ::testing::PrintToString(std::string(row.tokens)));
      auto folder = dir_.path() / "tokens";
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      for (const auto& f : layout.files) {
        if (f.name != "tokens.txt") std::filesystem::copy_file(layout.source / f.name, folder / f.name);
      }
      std::ofstream(folder / "tokens.txt", std::ios::binary) << row.tokens;
      EXPECT_EXIT(exit_with(create_recognizer(library(), folder, layout.files)),
                  ::testing::ExitedWithCode(row.library_takes ? 0 : 1), "");
      if (!row.library_takes) {
        EXPECT_EXIT(exit_with(detail::create_recognizer_unchecked(library(), folder, layout.files)),
                    ::testing::ExitedWithCode(255), "");
      }
    }
  }
}

TEST_F(RecognizerTest, TransducerVocabularyIsTheEncodersDeclaredSizeWithTheBlank) {
  const auto tiny = std::filesystem::path(VQ_TINY_TRANSDUCER_MODEL_DIR);
  EXPECT_EQ(detail::transducer_vocabulary((tiny / "encoder.int8.onnx").string()), 2);
  // Not a model, or cut short: unknown, so only the list's own rule applies.
  const std::string encoder = read_file(tiny / "encoder.int8.onnx");
  std::ofstream(dir_.path() / "cut.onnx", std::ios::binary) << encoder.substr(0, encoder.size() / 2);
  EXPECT_EQ(detail::transducer_vocabulary((dir_.path() / "cut.onnx").string()), std::nullopt);
  EXPECT_EQ(detail::transducer_vocabulary((tiny / "tokens.txt").string()), std::nullopt);
  EXPECT_EQ(detail::transducer_vocabulary((dir_.path() / "absent.onnx").string()), std::nullopt);
}

TEST_F(RecognizerTest, MissingOrUnusableFilesAreMissingFile) {
  struct Case {
    const char* name;
    std::vector<std::string> present;
    std::vector<std::string> directories;
    std::vector<ModelFile> listed;
  };
  const std::vector<ModelFile> transducer = {{"encoder.int8.onnx", "", 0},
                                             {"decoder.int8.onnx", "", 0},
                                             {"joiner.int8.onnx", "", 0},
                                             {"tokens.txt", "", 0}};
  const std::vector<Case> cases = {
      {"transducer without joiner", {"encoder.int8.onnx", "decoder.int8.onnx", "tokens.txt"}, {}, transducer},
      {"tokens.txt is a folder", {"model.int8.onnx"}, {"tokens.txt"}, ctc_files()},
      // Not listing the encoder makes it CTC even with an encoder on disk.
      {"encoder present but unlisted",
       {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"},
       {},
       ctc_files()},
      {"no tokens", {"model.int8.onnx"}, {}, ctc_files()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto folder = dir_.path() / c.name;
    std::filesystem::create_directories(folder);
    for (const auto& f : c.present) std::ofstream(folder / f) << "x";
    for (const auto& d : c.directories) std::filesystem::create_directories(folder / d);
    auto r = create_recognizer(library(), folder, c.listed);
    ASSERT_FALSE(r);
    EXPECT_EQ(recognizer_error(r.error()), RecognizerError::kMissingFile);
  }
}

TEST_F(RecognizerTest, VerifiedCreationRefusesDamagedFilesBeforeTheLibrarySeesThem) {
  const std::string model_bytes = read_file(std::filesystem::path(VQ_TINY_CTC_MODEL_DIR) / "model.int8.onnx");
  const std::string token_bytes = read_file(std::filesystem::path(VQ_TINY_CTC_MODEL_DIR) / "tokens.txt");
  CatalogModel model{"tiny",
                     {{"model.int8.onnx", sha256_hex(model_bytes), model_bytes.size()},
                      {"tokens.txt", sha256_hex(token_bytes), token_bytes.size()}},
                     "test",
                     "en",
                     ModelTier::kLive};
  auto folder = model_dir(dir_.path(), model);
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "model.int8.onnx", std::ios::binary) << model_bytes;
  std::ofstream(folder / "tokens.txt", std::ios::binary)
      << token_bytes.substr(0, token_bytes.size() - 1) << "X";

  VerifyCache cache;
  auto refused = create_verified_recognizer(library(), cache, dir_.path(), model);
  ASSERT_FALSE(refused);
  EXPECT_EQ(recognizer_error(refused.error()), RecognizerError::kMissingFile);
  EXPECT_FALSE(std::filesystem::exists(folder / "tokens.txt"));

  std::ofstream(folder / "tokens.txt", std::ios::binary) << token_bytes;
  auto created = create_verified_recognizer(library(), cache, dir_.path(), model);
  ASSERT_TRUE(created) << created.error().message;
}

TEST(SherpaLayout, RecordsMatchTheLibraryLayout) {
  // The static_asserts in asr_sherpa_api.h hold at compile time; this keeps them in the test report.
  using namespace detail::sherpa;
  EXPECT_EQ(sizeof(OfflineRecognizerConfig), 608u);
  EXPECT_EQ(offsetof(OfflineRecognizerConfig, hr), 584u);
  EXPECT_EQ(sizeof(OfflineRecognizerResult), 128u);
}

}  // namespace
}  // namespace vq

namespace vq::detail {
namespace {

// Every line the library's reader takes is usable; only the lines at which it ends the process are
// not. Each follows a blank token, so only the line rule decides.
TEST(RecognizerTokens, ExactlyWhatTheLibrarysReaderTakesIsUsable) {
  for (const char* good :
       {"\xE2\x96\x81word 1\n", "a 0\r\nb 1", "a\t0\n", "", "\n", "a\n", "a 0\n\n", "a -1\n", " 0\n", "7\n",
        " a \v 12 \f\n", "a +3", "a -", "a 99999999999999999999", "a\r0"}) {
    EXPECT_TRUE(token_list_usable(std::string("<blk> 0\n") + good, TokenLayout::kCtc)) << good;
  }
  for (const char* bad : {"a 0 b\n", "a x\n", "a 12x", "a 0x10", "a --1", "a 1e5", "b 0\na 1 2\nc 3\n"}) {
    EXPECT_FALSE(token_list_usable(std::string("<blk> 0\n") + bad, TokenLayout::kCtc)) << bad;
  }
}

TEST(RecognizerResult, OnlyWellFormedRecordsGiveText) {
  struct Row {
    const char* json;
    std::optional<std::string> text;
  };
  const std::vector<Row> rows = {
      {R"({"text": " hello", "tokens": [" hello"]})", " hello"},
      {R"({"text": "", "tokens": [], "timestamps": [0.5, 1], "durations": [0.1], "lang": "en"})", ""},
      {R"({"text": "hi"})", std::nullopt},
      {R"({"text": 5, "tokens": []})", std::nullopt},
      {R"({"text": "hi", "tokens": [1]})", std::nullopt},
      {R"({"text": "hi", "tokens": [], "timestamps": ["x"]})", std::nullopt},
      {R"(["text", "tokens"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(read_offline_result_text(row.json), row.text);
  }
}

}  // namespace
}  // namespace vq::detail
