// Downloads against the fake download host on 127.0.0.1 over HTTPS with a CA made for the run.
#include "vq/core/model_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include "vq/core/encoding.h"
#include "vq/core/model_commands.h"
#include "vq/testing/files.h"
#include "vq/testing/recording_event_sink.h"
#include "vq/testing/temp_folder.h"
#include "vq/tools/dripping_host.h"
#include "vq/tools/fake_download_host.h"

namespace vq {
namespace {

// Bytes of a body between two progress events. The 700,000-byte model file gives two of them: 2 x
// 262,144 is 524,288, and a third would need 786,432.
constexpr uint64_t kStep = 262'144;

// A linear congruential generator whose 32-bit unsigned arithmetic wraps by definition. The top
// byte is used because the low bits of such a generator repeat after short periods. The same
// length and seed give the same bytes on each run, so digests and expected contents can be
// computed from them.
std::string pattern_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

using testing::read_file;

// Records events and lets a test wait for a progress event that reached some byte count.
class ProgressSink final : public testing::RecordingEventSink {
 public:
  // True once a "model-progress" with downloaded >= `bytes` arrived; false after a safety limit.
  bool wait_for_progress(uint64_t bytes) {
    // The predicate looks at the events recorded so far, so an old event can satisfy it at once;
    // clear the sink before waiting for a new one. `contains` has to come first, since reading an
    // absent key of a const JSON object is undefined.
    return wait_for(
        [&](const std::vector<Emitted>& emitted) {
          for (const auto& e : emitted) {
            if (e.payload.contains("downloaded") && e.payload["downloaded"].get<uint64_t>() >= bytes)
              return true;
          }
          return false;
        },
        std::chrono::seconds(60));
  }
};

// Gives each test its own host, folder and state. The member initialisers below have run before
// SetUp, so the byte strings are ready when the catalogue takes their digests.
class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The host starts first because its address goes into the config, and the client trusts the CA
    // file at the path passed here.
    auto host = tools::FakeDownloadHost::start(dir_.path() / "ca.pem");
    ASSERT_TRUE(host) << host.error().message;
    host_ = std::move(host).value();

    ModelsConfig config;
    config.models_dir = dir_.path() / "models";
    config.download_host = host_->host();
    // An empty probe keeps the hardware of the machine running the test out of the result.
    config.probe_hardware = [] { return HardwareProbe{}; };
    // The order matters: folder() and listed() take entry 0 as the model under test. The assistant
    // model is there to be refused, and the host is given no file for it.
    config.catalog = {
        {"tiny-live",
         {{"model.int8.onnx", sha256_hex(model_bytes_), model_bytes_.size()},
          {"tokens.txt", sha256_hex(token_bytes_), token_bytes_.size()}},
         "test credit",
         "en",
         ModelTier::kLive},
        {"tiny-assistant",
         {{"weights.gguf", sha256_hex("w"), 1}},
         "test credit",
         std::nullopt,
         ModelTier::kAssistant},
    };
    ModelHttpOptions options;
    options.user_agent = "velmora-quilex/test";
    options.ca_file = dir_.path() / "ca.pem";
    auto http = make_model_http_client(options);
    ASSERT_TRUE(http) << http.error().message;
    state_ = std::make_unique<ModelsState>(std::move(config), std::move(http).value());
    host_->serve(model_path_, model_bytes_);
    host_->serve(tokens_path_, token_bytes_);
  }

  // Worked out from the current state on each call, because some tests replace state_ and the
  // folder name depends on the catalogue's digests.
  std::filesystem::path folder() const { return model_dir(state_->models_dir(), state_->catalog()[0]); }

  // The same models on `host` (trusting `ca`) through a client with this read limit.
  void use_host(const std::string& host, const std::filesystem::path& ca,
                std::chrono::milliseconds read_timeout) {
    ModelHttpOptions options;
    options.ca_file = ca;
    options.read_timeout = read_timeout;
    // The folder and catalogue are read from the old state, which is replaced only once the new
    // one has been built. Parts and files already on disk therefore stay valid for the new client.
    ModelsConfig config;
    config.models_dir = state_->models_dir();
    config.download_host = host;
    config.catalog = state_->catalog();
    config.probe_hardware = [] { return HardwareProbe{}; };
    state_ = std::make_unique<ModelsState>(std::move(config), make_model_http_client(options).value());
  }

  CommandResult call(CommandResult (*command)(ModelsState&, const CommandArgs&), std::string_view name,
                     const std::string& id) {
    // The id is pasted into the JSON text unescaped, so it must not contain quotes or backslashes.
    auto payload = json::parse("{\"id\": \"" + id + "\"}").value();
    return command(*state_, CommandArgs(name, payload));
  }
  // Runs on the calling thread and returns when the transfer has ended. Tests that act during a
  // download post it to a pool instead.
  CommandResult download(const std::string& id = "tiny-live") {
    auto payload = json::parse("{\"id\": \"" + id + "\"}").value();
    return model_download_command(*state_, events_, CommandArgs("model_download", payload));
  }
  nlohmann::ordered_json listed(size_t index = 0) {
    // Entries come in catalogue order, so 0 is tiny-live and 1 is tiny-assistant.
    return call(model_list, "model_list", "").value()[index];
  }

  // Returns the byte counts in the order they were reported and checks the other fields of each
  // event on the way. `downloaded` and `total` refer to the whole model, not to a single file.
  std::vector<uint64_t> progress() const {
    std::vector<uint64_t> out;
    for (const auto& e : events_.emitted()) {
      EXPECT_EQ(e.target, "*");
      EXPECT_EQ(e.event, "model-progress");
      EXPECT_EQ(e.payload["id"], "tiny-live");
      EXPECT_EQ(e.payload["total"], total_);
      out.push_back(e.payload["downloaded"].get<uint64_t>());
    }
    return out;
  }

  // A host whose every head drips `how`, with the models on it through a client with this read limit.
  std::unique_ptr<tools::DrippingHost> drip_host(tools::DrippingHost::Drip how,
                                                 std::chrono::milliseconds interval,
                                                 std::chrono::milliseconds read_timeout) {
    // Failure is reported with EXPECT and a null result because ASSERT needs a function that
    // returns void; callers must check the pointer. On success state_ has been replaced, and the
    // caller has to keep the returned host for as long as the transfer should last.
    auto host = tools::DrippingHost::start(dir_.path() / "drip-ca.pem");
    EXPECT_TRUE(host) << host.error().message;
    if (!host) return nullptr;
    (*host)->drip("/quilex/models/", how, interval);
    use_host((*host)->host(), dir_.path() / "drip-ca.pem", read_timeout);
    return std::move(host).value();
  }

  // Declared first and so destroyed last, after the host and the state that use paths inside it.
  testing::TempFolder dir_;
  std::unique_ptr<tools::FakeDownloadHost> host_;
  std::unique_ptr<ModelsState> state_;
  ProgressSink events_;
  const std::string model_bytes_ = pattern_bytes(700'000, 1);
  const std::string token_bytes_ = pattern_bytes(1'000, 2);
  // The sum of the two files, 700,000 + 1,000; it has to follow any change to their lengths.
  const uint64_t total_ = 701'000;
  // The client asks for a file under its model id and file name, so these paths must match the
  // catalogue in SetUp.
  const std::string model_path_ = "/quilex/models/tiny-live/model.int8.onnx";
  const std::string tokens_path_ = "/quilex/models/tiny-live/tokens.txt";
};

TEST_F(ModelDownloadTest, FreshDownloadInstallsTheFilesWithProgressInOrder) {
  EXPECT_EQ(listed()["status"], nlohmann::ordered_json({{"state", "missing"}}));
  auto r = download();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->is_null());
  EXPECT_EQ(read_file(folder() / "model.int8.onnx"), model_bytes_);
  EXPECT_EQ(read_file(folder() / "tokens.txt"), token_bytes_);

  // One event per 262,144 bytes of a body, then one per finished file; never backwards.
  auto p = progress();
  // Two events come from the model body, none from the 1,000-byte token body, and one from each
  // finished file. Chunks need not end on a multiple of the step, so the first two counts only
  // have lower bounds: after an event at 270,000 the next comes at 532,144 or later. The counts at
  // the end of a file are exact.
  ASSERT_EQ(p.size(), 4u);
  EXPECT_GE(p[0], kStep);
  EXPECT_GE(p[1], p[0] + kStep);
  EXPECT_EQ(p[2], model_bytes_.size());
  EXPECT_EQ(p[3], total_);

  auto requests = host_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, model_path_);
  EXPECT_EQ(requests[0].range, "");
  auto entry = listed();
  // Comparing the printed text covers the order of the keys as well as their values.
  EXPECT_EQ(entry.dump(), nlohmann::ordered_json({{"id", "tiny-live"},
                                                  {"language", "en"},
                                                  {"tier", "live"},
                                                  {"totalBytes", total_},
                                                  {"status", {{"state", "installed"}}},
                                                  {"downloading", false},
                                                  {"credit", "test credit"}})
                              .dump());

  // Downloading an installed, valid model asks nothing and reports nothing.
  events_.clear();
  host_->clear_requests();
  ASSERT_TRUE(download());
  EXPECT_TRUE(events_.emitted().empty());
  EXPECT_TRUE(host_->requests().empty());
}

TEST_F(ModelDownloadTest, CutOffDownloadResumesWhereThePartEnds) {
  host_->cut_off_once(model_path_, 300'000);
  auto first = download();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, "network");
  // How many of the 300,000 bytes reached the file is not fixed, so the rest of the test works
  // from the length found on disk.
  const uint64_t kept = std::filesystem::file_size(folder() / "model.int8.onnx.part");
  ASSERT_GT(kept, 0u);
  EXPECT_LE(kept, 300'000u);
  EXPECT_EQ(listed()["status"], nlohmann::ordered_json({{"state", "partial"}, {"bytes", kept}}));
  EXPECT_EQ(listed()["downloading"], false);

  events_.clear();
  host_->clear_requests();
  auto second = download();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(read_file(folder() / "model.int8.onnx"), model_bytes_);
  auto requests = host_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(kept) + "-");
  auto p = progress();
  ASSERT_FALSE(p.empty());
  // Bytes kept from the first attempt count as downloaded, and the next event comes a full step
  // after them: with 300,000 kept, at 562,144 or later.
  EXPECT_GE(p[0], kept + kStep);
  EXPECT_EQ(p.back(), total_);
}

// A link or a FIFO in place of the ".part": "disk" at once; the file a link points to is untouched.
TEST_F(ModelDownloadTest, PartFileThatIsALinkOrAFifoIsADiskErrorAndTouchesNothing) {
  const auto outside = dir_.path() / "user-file.bin";
  const std::string user_bytes = pattern_bytes(10'000, 3);
  std::ofstream(outside, std::ios::binary) << user_bytes;
  const auto part = folder() / "model.int8.onnx.part";
  std::filesystem::create_directories(folder());
  // Opening a FIFO for writing normally waits for a reader, and none exists here, so a download
  // that simply opened the part would hang. The link case is about writing through to the file
  // behind it.
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    // Removes the link itself, not its target; on the first pass there is nothing to remove, which
    // is no error.
    std::filesystem::remove(part);
    if (fifo)
      ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink(outside, part);
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk");
  }
  EXPECT_EQ(read_file(outside), user_bytes);
  EXPECT_FALSE(std::filesystem::exists(folder() / "model.int8.onnx"));
}

TEST_F(ModelDownloadTest, AnswerOf200ToARangeRequestStartsTheFileOver) {
  std::filesystem::create_directories(folder());
  // These bytes are not a prefix of the model. Had the full body been appended to them, length and
  // digest would both be wrong, so success shows that they were discarded.
  std::ofstream(folder() / "model.int8.onnx.part", std::ios::binary) << std::string(1000, 'J');
  host_->ignore_ranges(model_path_, true);
  auto r = download();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(host_->requests()[0].range, "bytes=1000-");
  EXPECT_EQ(read_file(folder() / "model.int8.onnx"), model_bytes_);
}

TEST_F(ModelDownloadTest, ContentRangeThatDoesNotContinueThePartIsNetworkAndKeepsIt) {
  std::filesystem::create_directories(folder());
  const std::string kept = model_bytes_.substr(0, 1000);
  std::ofstream(folder() / "model.int8.onnx.part", std::ios::binary) << kept;
  // The fitting answer would be bytes 1000-699999/700000. The values err in the start, in the
  // total, and by leaving the total unknown. Each pass relies on the one before having left the
  // 1,000-byte part as it was.
  for (const char* value : {"bytes 0-699999/700000", "bytes 1000-699999/700001", "bytes 1000-699999/*"}) {
    SCOPED_TRACE(value);
    host_->misstate_content_range(model_path_, value);
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "network");
    EXPECT_EQ(read_file(folder() / "model.int8.onnx.part"), kept);
  }
}

TEST_F(ModelDownloadTest, DamagedFilesAreDeletedAndReportedAsChecksum) {
  struct Row {
    const char* name;
    bool corrupt;
    bool extra_byte;
  };
  // Each pass sets both switches, so only one kind of damage is active at a time.
  for (const Row& row : {Row{"corrupted", true, false}, Row{"one byte too many", false, true}}) {
    SCOPED_TRACE(row.name);
    host_->corrupt(model_path_, row.corrupt);
    host_->append_extra_byte(model_path_, row.extra_byte);
    auto r = download();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "checksum");
    // A part with wrong bytes must not stay: a later download would resume from it and fail the
    // digest again.
    EXPECT_FALSE(std::filesystem::exists(folder() / "model.int8.onnx.part"));
    EXPECT_FALSE(std::filesystem::exists(folder() / "model.int8.onnx"));
  }
  // The next download starts that file from zero.
  host_->corrupt(model_path_, false);
  host_->append_extra_byte(model_path_, false);
  host_->clear_requests();
  ASSERT_TRUE(download());
  EXPECT_EQ(host_->requests()[0].range, "");
}

TEST_F(ModelDownloadTest, DamagedInstalledFileIsFetchedAgain) {
  ASSERT_TRUE(download());
  // Seed 99 gives different bytes of the same length, so by size alone the model still counts as
  // installed. Only the hashing done by the download notices the damage.
  std::ofstream(folder() / "tokens.txt", std::ios::binary | std::ios::trunc) << pattern_bytes(1'000, 99);
  host_->clear_requests();
  ASSERT_TRUE(download());
  auto requests = host_->requests();
  // The intact model file passes its check and is not fetched a second time.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, tokens_path_);
  EXPECT_EQ(read_file(folder() / "tokens.txt"), token_bytes_);
}

TEST_F(ModelDownloadTest, CompletePartIsFinishedWithoutARequest) {
  std::filesystem::create_directories(folder());
  // The part already has its full length, so the only range left to ask for would start at byte
  // 700,000, past the end of the file. It is checked and moved into place instead, and only the
  // tokens are requested.
  std::ofstream(folder() / "model.int8.onnx.part", std::ios::binary) << model_bytes_;
  ASSERT_TRUE(download());
  auto requests = host_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, tokens_path_);
}

TEST_F(ModelDownloadTest, AServerThatStopsSendingEndsAsNetworkAndKeepsThePart) {
  // The same client with a short wait for the next byte, so the test need not sit out 30 s.
  use_host(host_->host(), dir_.path() / "ca.pem", std::chrono::milliseconds(1500));

  // download() runs on this thread and has to return while the host still holds the body. The
  // release comes afterwards, so it cannot be what ended the transfer.
  host_->hold_once(model_path_, 300'000);
  auto stalled = download();
  host_->release();
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message, "network");
  EXPECT_GE(std::filesystem::file_size(folder() / "model.int8.onnx.part"), kStep);
  EXPECT_EQ(listed()["downloading"], false);
}

TEST_F(ModelDownloadTest, CancelStopsTheBodyAndTheNextDownloadResumes) {
  host_->hold_once(model_path_, 300'000);
  TaskPool pool("test-blocking", 1);
  std::promise<CommandResult> finished;
  auto payload = json::parse(R"({"id": "tiny-live"})").value();
  // The command blocks until the transfer ends, so it runs on the pool while this thread issues
  // the other commands.
  pool.post([&] {
    finished.set_value(model_download_command(*state_, events_, CommandArgs("model_download", payload)));
  });
  ASSERT_TRUE(host_->wait_until_held());
  // Cancel only once the body has been seen to stream, so part of it is kept.
  ASSERT_TRUE(events_.wait_for_progress(kStep));

  // While it runs: listed as downloading, a second download and a removal are refused.
  EXPECT_EQ(listed()["downloading"], true);
  auto again = download();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "busy");
  auto removed = call(model_remove, "model_remove", "tiny-live");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "busy");

  // The cancel answers with null for itself; the download reports "canceled" through its own
  // result. It is sent before the host is released, since otherwise the body could run to its end
  // first.
  auto canceled = call(model_cancel, "model_cancel", "tiny-live");
  ASSERT_TRUE(canceled);
  EXPECT_TRUE(canceled->is_null());
  host_->release();
  CommandResult outcome = finished.get_future().get();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "canceled");
  EXPECT_EQ(listed()["downloading"], false);

  const uint64_t kept = std::filesystem::file_size(folder() / "model.int8.onnx.part");
  // At least the step whose event was seen, and at most what the host sent before it paused.
  EXPECT_GE(kept, kStep);
  EXPECT_LE(kept, 300'000u);
  host_->clear_requests();
  events_.clear();
  auto resumed = download();
  ASSERT_TRUE(resumed) << resumed.error().message;
  EXPECT_EQ(host_->requests()[0].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_GE(progress().front(), kept + kStep);
  EXPECT_EQ(read_file(folder() / "model.int8.onnx"), model_bytes_);
}

TEST_F(ModelDownloadTest, CancelEndsATransferWhoseHostSendsNothingMore) {
  // The host goes silent mid-body, right after the bytes of the first progress event, and keeps the
  // connection: no chunk arrives after the cancel to see the flag.
  host_->stall_after(model_path_, kStep);
  std::promise<CommandResult> finished;
  auto outcome = finished.get_future();
  TaskPool pool("test-blocking", 1);
  auto payload = json::parse(R"({"id": "tiny-live"})").value();
  pool.post([&] {
    finished.set_value(model_download_command(*state_, events_, CommandArgs("model_download", payload)));
  });
  ASSERT_TRUE(events_.wait_for_progress(kStep));
  ASSERT_TRUE(call(model_cancel, "model_cancel", "tiny-live"));
  // Well inside the 30 s read limit, which would otherwise end it as "network".
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  CommandResult result = outcome.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "canceled");
  // What arrived before the cancel stays in the part for a later resume.
  EXPECT_GE(std::filesystem::file_size(folder() / "model.int8.onnx.part"), kStep);
}

// Hosts whose head never ends: a byte every 100 ms, or a header line every 10 s (the read-limit
// case a line every 400 ms, well inside the limit, so lines that restarted it would never let it end).
struct HeadDrip {
  const char* name;
  tools::DrippingHost::Drip how;
  std::chrono::milliseconds interval;
  std::chrono::milliseconds interval_under_limit;
};
constexpr HeadDrip kHeadDrips[] = {
    {"a byte at a time", tools::DrippingHost::Drip::kBytes, std::chrono::milliseconds(100),
     std::chrono::milliseconds(100)},
    {"a line at a time", tools::DrippingHost::Drip::kLines, std::chrono::milliseconds(10'000),
     std::chrono::milliseconds(400)},
};

TEST_F(ModelDownloadTest, ACancelEndsATransferWhoseHeadDripsWithinASecond) {
  for (const HeadDrip& drip : kHeadDrips) {
    SCOPED_TRACE(drip.name);
    // Declared so that an early return ends the host (and with it the transfer), then the pool.
    std::promise<CommandResult> finished;
    auto outcome = finished.get_future();
    TaskPool pool("test-blocking", 1);
    // This also replaces state_, which is possible because the transfer of the previous pass has
    // ended. The 30 s limit is far enough away that it cannot be what ends the download within the
    // second allowed below.
    auto dripping = drip_host(drip.how, drip.interval, std::chrono::milliseconds(30'000));
    ASSERT_TRUE(dripping);
    pool.post([&] { finished.set_value(download()); });
    // Cancelled once the head has started to come, when the client sits waiting for its next piece.
    for (int i = 0; i < 600 && dripping->open_connections() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Leaves time after the connection opens for the handshake and the request, so that the cancel
    // meets a client already reading the head.
    std::this_thread::sleep_for(std::chrono::milliseconds(1'500));
    ASSERT_TRUE(call(model_cancel, "model_cancel", "tiny-live"));
    // Stored instead of asserted on the spot, because the host has to be torn down first whichever
    // way it went.
    const bool ended = outcome.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    dripping.reset();  // a transfer that did not end does now, so the pool can be joined
    ASSERT_TRUE(ended);
    CommandResult result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "canceled");
  }
}

TEST_F(ModelDownloadTest, AHeadThatDripsEndsAtTheReadLimit) {
  for (const HeadDrip& drip : kHeadDrips) {
    SCOPED_TRACE(drip.name);
    // Declared so that an early return ends the host (and with it the transfer), then the pool.
    std::promise<CommandResult> finished;
    auto outcome = finished.get_future();
    TaskPool pool("test-blocking", 1);
    // In the byte case about 15 bytes arrive within one limit, so a limit counted from the latest
    // byte would never run out.
    auto dripping = drip_host(drip.how, drip.interval_under_limit, std::chrono::milliseconds(1'500));
    ASSERT_TRUE(dripping);
    pool.post([&] { finished.set_value(download()); });
    // A generous bound: only a head whose bytes restart the limit runs past it.
    const bool ended = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    dripping.reset();
    ASSERT_TRUE(ended);
    CommandResult result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "network");
  }
}

TEST_F(ModelDownloadTest, CommandsRefuseUnknownAndUnsupportedModels) {
  struct Row {
    const char* id;
    const char* code;
  };
  // Ids are compared by exact case. The assistant model is in the catalogue and so is not
  // "unknown", but this command does not download models of its kind.
  for (const Row& row :
       {Row{"nope", "unknown"}, Row{"Tiny-live", "unknown"}, Row{"tiny-assistant", "unsupported"}}) {
    SCOPED_TRACE(row.id);
    auto r = download(row.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.code);
  }
  auto removed = call(model_remove, "model_remove", "nope");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message, "unknown");
  // Cancelling what does not run changes nothing.
  EXPECT_TRUE(call(model_cancel, "model_cancel", "nope"));
  EXPECT_TRUE(call(model_cancel, "model_cancel", "tiny-live"));
  EXPECT_TRUE(host_->requests().empty());

  // A missing argument fails while the arguments are read, and so carries a full sentence instead
  // of one of the short error codes.
  auto no_id = json::parse("{}").value();
  auto invalid = model_download_command(*state_, events_, CommandArgs("model_download", no_id));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message,
            "invalid args `id` for command `model_download`: command model_download missing required key id");
}

TEST_F(ModelDownloadTest, RemoveDeletesTheModelFolder) {
  // Removing a model that was never installed succeeds, so a caller need not look at its state
  // first.
  auto never = call(model_remove, "model_remove", "tiny-live");
  ASSERT_TRUE(never) << never.error().message;
  EXPECT_TRUE(never->is_null());
  {
    // Another holder of the model's lock file (another instance) keeps both out.
    auto held = lock_model_dir(state_->models_dir(), state_->catalog()[0]);
    ASSERT_TRUE(held);
    EXPECT_EQ(call(model_remove, "model_remove", "tiny-live").error().message, "busy");
    EXPECT_EQ(download().error().message, "busy");
    // The lock is tried before the host is contacted, so a refused download costs no request.
    EXPECT_TRUE(host_->requests().empty());
  }
  // The block above has freed the lock. The download must free its own as well, or the removal
  // right after it would answer "busy".
  ASSERT_TRUE(download());
  ASSERT_TRUE(call(model_remove, "model_remove", "tiny-live"));
  EXPECT_FALSE(std::filesystem::exists(folder()));
  EXPECT_EQ(listed()["status"], nlohmann::ordered_json({{"state", "missing"}}));
}

TEST_F(ModelDownloadTest, FileTheHostDoesNotHaveIsNetwork) {
  // The host answers 404 for a file it does not serve.
  state_ = nullptr;
  ModelsConfig config;
  config.models_dir = dir_.path() / "models";
  config.download_host = host_->host();
  config.catalog = {{"tiny-live", {{"missing.bin", sha256_hex("x"), 1}}, "c", "en", ModelTier::kLive}};
  ModelHttpOptions options;
  options.ca_file = dir_.path() / "ca.pem";
  state_ = std::make_unique<ModelsState>(std::move(config), make_model_http_client(options).value());
  auto r = download();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "network");

  // A client that does not trust the test CA refuses the host's certificate.
  ModelsConfig untrusting;
  untrusting.models_dir = dir_.path() / "models";
  untrusting.download_host = host_->host();
  untrusting.catalog = state_->catalog();
  // Built without a CA file, so the certificate made for this run has no trusted issuer.
  ModelsState other(std::move(untrusting), make_model_http_client({}).value());
  auto payload = json::parse(R"({"id": "tiny-live"})").value();
  auto refused = model_download_command(other, events_, CommandArgs("model_download", payload));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "network");
  // Still the single request of the first client: the handshake of the second one fails before a
  // request can be sent.
  EXPECT_EQ(host_->requests().size(), 1u);
}

TEST(ModelList, BuiltInEntriesCarryLanguageTierAndCredit) {
  testing::TempFolder dir;
  // The catalogue is left unset, which selects the built-in one.
  ModelsConfig config;
  config.models_dir = dir.path();
  ModelsState state(std::move(config), make_model_http_client({}).value());
  auto none = json::Value::object();
  auto list = model_list(state, CommandArgs("model_list", none));
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 5u);
  // Models without a language still carry the key, with a JSON null as its value.
  const std::vector<nlohmann::ordered_json> languages = {"es", "en", nullptr, nullptr, nullptr};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const auto& e = (*list)[i];
    EXPECT_EQ(e["language"], languages[i]);
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, so the comparison covers the order of the keys
    // too.
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "language", "tier", "totalBytes", "status", "downloading",
                                              "credit"}));
  }
  EXPECT_EQ((*list)[2]["credit"],
            "NVIDIA parakeet-tdt-0.6b-v3, CC-BY-4.0, exported to ONNX by the sherpa-onnx project");
  EXPECT_EQ((*list)[3]["tier"], "assistant");
  // Entry 1 lacks a digest, so an empty folder reads as "unavailable" for it and not as "missing".
  EXPECT_EQ((*list)[1]["status"], nlohmann::ordered_json({{"state", "unavailable"}}));
}

// Takes the place of the network: it counts the requests and fails each of them, so a test can
// show that none was sent.
class CountingHttp final : public HttpClient {
 public:
  Result<HttpResponse> send(const HttpRequest&) override {
    ++requests;
    return unexpected(ErrorCode::kNetwork, "network");
  }
  int requests = 0;
};

TEST(ModelList, AModelWithoutDigestIsRefusedWithoutARequest) {
  testing::TempFolder dir;
  ModelsConfig config;
  config.models_dir = dir.path();
  auto http = std::make_unique<CountingHttp>();
  // Taken before the pointer moves into the state, which owns the client from then on; the
  // reference is valid only while `state` lives.
  CountingHttp& counter = *http;
  ModelsState state(std::move(config), std::move(http));
  ProgressSink events;
  auto payload = json::parse(R"({"id": "fastconformer-en"})").value();
  auto r = model_download_command(state, events, CommandArgs("model_download", payload));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "unsupported");
  EXPECT_EQ(counter.requests, 0);
  // A refused download must not leave the model marked as running, or later commands for it would
  // answer "busy".
  EXPECT_FALSE(state.downloading("fastconformer-en").value());
}

}  // namespace
}  // namespace vq

namespace vq {
namespace {

TEST(ModelsStateFromBuild, OnlyALoopbackHostMayReplaceTheBuiltInOneAndItsFiles) {
  testing::TempFolder dir;
  const auto list = dir.path() / "files.txt";
  // Each line gives model id, file name, digest and size. The stream is a temporary, so it is
  // flushed and closed at the end of this statement, before the file is read.
  std::ofstream(list) << "fastconformer-es model.int8.onnx " << sha256_hex("m") << " 1\n"
                      << "fastconformer-es tokens.txt " << sha256_hex("t") << " 1\n";
  struct Row {
    const char* host;
    bool replaced;
  };
  // The second host begins with the loopback address as text but names a different machine, so
  // comparing only the beginning would wrongly accept it.
  for (const Row& row : {Row{"example.com", false}, Row{"127.0.0.1.example.com:443", false},
                         Row{"127.0.0.1:4443", true}, Row{"localhost:4443", true}}) {
    SCOPED_TRACE(row.host);
    ::setenv("VELMORA_QUILEX_MODEL_HOST", row.host, 1);
    ::setenv("VELMORA_QUILEX_MODEL_FILES", list.c_str(), 1);
    ::setenv("VELMORA_QUILEX_MODEL_RAM", "16106127360", 1);
    // The variables are read during this call. They belong to the whole process, so they are
    // removed before the first ASSERT, which could otherwise leave the test early and pass them on
    // to later tests.
    auto state = make_models_state(dir.path() / "models", "velmora-quilex/0.0.0");
    ::unsetenv("VELMORA_QUILEX_MODEL_HOST");
    ::unsetenv("VELMORA_QUILEX_MODEL_FILES");
    ::unsetenv("VELMORA_QUILEX_MODEL_RAM");
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)->download_host(), row.replaced ? row.host : default_model_download_host());
    const CatalogModel* es = find_catalog_model((*state)->catalog(), "fastconformer-es");
    // The file list takes effect together with the host: with a refused host the built-in digests
    // stay in place.
    EXPECT_EQ(es->files[0].digest == sha256_hex("m"), row.replaced);
    EXPECT_EQ(es->files.size(), 2u);
    // 16,106,127,360 bytes is 15 x 1,073,741,824, or 15 GiB. With a refused host the probed amount
    // remains, which the test takes to be a different number.
    EXPECT_EQ((*state)->ai_plan().hardware.ram == 16106127360u, row.replaced);
  }
}

TEST(ModelsStateFromBuild, TheTestHostsMemoryMustBeAPlainNumberOfBytes) {
  testing::TempFolder dir;
  // The fallback value: a setting that cannot be read as a number leaves the probed memory in
  // place.
  const uint64_t machine = probe_hardware().ram;
  struct Row {
    const char* ram;
    uint64_t seen;
  };
  // Zero is a valid setting and is not treated as absent. A suffix, a sign or a leading space
  // makes the text invalid, and the last row exceeds the 64-bit maximum of
  // 18,446,744,073,709,551,615. C functions such as strtoull skip leading space and accept a minus
  // sign, so a plain call to one would not give these results.
  for (const Row& row : {Row{"0", 0}, Row{"23622320128", 23622320128u}, Row{"15G", machine},
                         Row{"-1", machine}, Row{" 1", machine}, Row{"99999999999999999999", machine}}) {
    SCOPED_TRACE(row.ram);
    ::setenv("VELMORA_QUILEX_MODEL_HOST", "127.0.0.1:4443", 1);
    ::setenv("VELMORA_QUILEX_MODEL_RAM", row.ram, 1);
    auto state = make_models_state(dir.path() / "models", "velmora-quilex/0.0.0");
    ::unsetenv("VELMORA_QUILEX_MODEL_HOST");
    ::unsetenv("VELMORA_QUILEX_MODEL_RAM");
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_EQ((*state)->ai_plan().hardware.ram, row.seen);
  }
}

}  // namespace
}  // namespace vq
