/*
 * Drives the follow worker with made-up audio and checks the windows it decodes, the events it
 * emits and the rehearsals it stores. The worker tests queue their messages first and then run the
 * worker to its end on the same thread, so nothing depends on timing. Samples carry the index of
 * the word they stand for, which the fake recognizer turns back into script text. The last test
 * covers the channel alone, without a worker.
 */
#include "vq/app_core/follow_worker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "follow_fixture_for_testing.h"
#include "vq/app_core/follow_commands.h"
#include "vq/core/words.h"

namespace vq::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t kChunk = 1'600;  // 0.1 s
// With the 800-sample gap that speak() adds, a word takes 4,000 samples, so four words fill the
// 16,000 between two decodes.
constexpr size_t kWordSamples = 3'200;

std::string script_word(size_t i) {
  static const char* kWords[] = {"alba",  "bruma", "cielo",  "duna", "estrella", "fuego", "grano",
                                 "hielo", "isla",  "jardin", "lago", "monte",    "nube",  "oliva"};
  // The x suffix keeps words apart once the 14 stems run out: 13 is oliva, 14 is albax and 39 is
  // montexx.
  return kWords[i % 14] + std::string(i / 14, 'x');
}

// Speech as the fake engine reads it: every sample of word i holds (i + 1) / 1024.
float word_code(size_t i) { return static_cast<float>(i + 1) / 1024.0f; }

// Decodes runs of equal non-zero samples as one script word each, and records each window's size.
class FakeRecognizer final : public SpeechRecognizer {
 public:
  FakeRecognizer(std::vector<size_t>* windows, std::optional<size_t> fail_at)
      : windows_(windows), fail_at_(fail_at) {}
  std::optional<std::string> transcribe(std::span<const float> samples) override {
    windows_->push_back(samples.size());
    // The size is pushed before this check, so fail_at counts calls from 1 and the failing window
    // is recorded too. The count is the whole vector's, so a vector reused for a second run must
    // be cleared first or the failure never comes.
    if (fail_at_ && windows_->size() == *fail_at_) return std::nullopt;
    std::string text;
    float run = 0;
    for (float v : samples) {
      // A change of value starts a word, and a zero only ends the run. The index comes back from
      // the code: 7/1024 times 1024 plus 0.5 truncates to 7, minus 1 is word 6. A word cut by the
      // window's edge still comes out whole.
      if (v != run && v != 0) {
        size_t i = static_cast<size_t>(v * 1024.0f + 0.5f) - 1;
        text += script_word(i) + " ";
      }
      run = v;
    }
    return text;
  }

 private:
  std::vector<size_t>* windows_;
  std::optional<size_t> fail_at_;
};

class FollowWorker : public FollowFixture {
 protected:
  FollowWorker() {
    // Forty words are more than the 20 the longest test speaks. The reader and each job get this
    // same text, so positions in events and in the session mean the same word.
    for (size_t i = 0; i < 40; ++i) script_ += script_word(i) + " ";
    (void)reader_.with([&](ReaderState& r) {
      r.script = script_;
      r.start_reading(clock_.monotonic());
      r.begin_following();
    });
  }

  // Speech of script words [from, to), each followed by a short gap, in 0.1 s chunks.
  void speak(FollowSender& tx, size_t from, size_t to) {
    std::vector<float> pcm;
    for (size_t i = from; i < to; ++i) {
      pcm.insert(pcm.end(), kWordSamples, word_code(i));
      pcm.insert(pcm.end(), 800, 0.0f);
    }
    send_audio(tx, pcm);
  }
  void silence(FollowSender& tx, size_t samples) { send_audio(tx, std::vector<float>(samples, 0.0f)); }
  void send_audio(FollowSender& tx, const std::vector<float>& pcm) {
    for (size_t at = 0; at < pcm.size(); at += kChunk) {
      size_t n = std::min(kChunk, pcm.size() - at);
      // All input is queued before the worker drains any, so the channel must have room for a
      // whole test; the longest needs 50 chunks and two gates.
      ASSERT_TRUE(tx.try_send(FollowAudio{std::vector<float>(pcm.begin() + at, pcm.begin() + at + n)}));
    }
  }

  // Runs the worker on this thread over what was queued; `tx` is dropped first so it ends.
  void run(std::optional<FollowSender> tx, FollowReceiver rx, std::optional<size_t> fail_at = {},
           bool recording = true, uint64_t session = 1) {
    FollowJob job{services(),
                  std::move(rx),
                  script_,
                  [this, fail_at]() -> Result<std::unique_ptr<SpeechRecognizer>> {
                    return std::unique_ptr<SpeechRecognizer>(new FakeRecognizer(&windows_, fail_at));
                  },
                  std::nullopt,
                  session,
                  recording};
    // Messages already queued stay readable after the sender is gone, so the worker still handles
    // them before it finds the channel closed.
    tx.reset();
    run_follow_worker(std::move(job));
  }

  std::vector<Json> emitted(const std::string& event) {
    std::vector<Json> out;
    for (const auto& e : events_.emitted())
      if (e.event == event) out.push_back(e.payload);
    return out;
  }

  std::string script_;
  std::vector<size_t> windows_;
};

TEST_F(FollowWorker, DecodesEverySecondOfSpeechAndOnceAtTheEnd) {
  auto [tx, rx] = make_follow_channel();
  silence(tx, 8'000);  // only the last 4,800 stay as pre-roll
  ASSERT_TRUE(tx.try_send(FollowGate{true}));
  speak(tx, 0, 6);     // 24,000 samples
  silence(tx, 1'600);  // 25,600 while speaking
  ASSERT_TRUE(tx.try_send(FollowGate{false}));
  ASSERT_TRUE(tx.try_send(FollowGate{false}));  // a repeat changes nothing
  run(std::move(tx), std::move(rx));

  // The pre-roll is part of each window but does not count towards the next decode, which is due
  // after 16,000 samples of speech. The remaining 9,600 are too few for another, so the second
  // window comes from the gate closing and spans the whole utterance.
  EXPECT_EQ(windows_, (std::vector<size_t>{4'800 + 16'000, 4'800 + 25'600}));

  auto follows = emitted("speech-follow");
  ASSERT_GE(follows.size(), 3u);
  EXPECT_EQ(follows.front().dump(), R"({"state":"following","position":0,"relocated":false})");
  EXPECT_EQ(follows.back().dump(), R"({"state":"silent","position":6,"relocated":false})");
  for (size_t i = 1; i < follows.size(); ++i)
    EXPECT_GE(follows[i]["position"].get<uint64_t>(), follows[i - 1]["position"].get<uint64_t>());
  EXPECT_EQ(reader_.with([](ReaderState& r) { return r.session->furthest; }).value(), 6u);

  auto saved = emitted("rehearsal-saved");
  ASSERT_EQ(saved.size(), 1u);
  auto detail = get_rehearsal(db_.get(), "u1", saved[0].get<int64_t>());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->text, "alba bruma cielo duna estrella fuego");
  // The middle number of a mark is milliseconds since the onset: 16,000 samples give 1000 and
  // 25,600 give 1600.
  auto row = read_rehearsal_row(db_.get(), "u1", saved[0].get<int64_t>());
  // The first decode (24,000 samples from the start, 1 s after the onset at 8,000) kept three of
  // its four words, leaving the last one that may still be spoken; the final decode added three.
  EXPECT_EQ(row->marks, "[[3,1000,3],[6,1600,6]]");
  EXPECT_TRUE(emitted("follow-failed").empty());
}

TEST_F(FollowWorker, LongUtteranceKeepsFourSecondsAndDropsTheCutWord) {
  auto [tx, rx] = make_follow_channel();
  ASSERT_TRUE(tx.try_send(FollowGate{true}));
  speak(tx, 0, 20);  // 80,000 samples
  ASSERT_TRUE(tx.try_send(FollowGate{false}));
  run(std::move(tx), std::move(rx));
  // Five decodes fall due in 80,000 samples and the closing gate adds the sixth. The window grows
  // to 64,000 and then slides, so the fifth starts at word 4 and repeats words that must not be
  // stored twice.
  EXPECT_EQ(windows_, (std::vector<size_t>{16'000, 32'000, 48'000, 64'000, 64'000, 64'000}));
  auto saved = emitted("rehearsal-saved");
  ASSERT_EQ(saved.size(), 1u);
  std::string expected;
  for (size_t i = 0; i < 20; ++i) expected += (i ? " " : "") + script_word(i);
  EXPECT_EQ(get_rehearsal(db_.get(), "u1", saved[0].get<int64_t>())->text, expected);
}

TEST_F(FollowWorker, ShortUtteranceIsNeverDecoded) {
  auto [tx, rx] = make_follow_channel();
  ASSERT_TRUE(tx.try_send(FollowGate{true}));
  silence(tx, 1'600);  // 1,600 samples of speech, no pre-roll: below 6,400
  ASSERT_TRUE(tx.try_send(FollowGate{false}));
  run(std::move(tx), std::move(rx));
  EXPECT_TRUE(windows_.empty());
  EXPECT_TRUE(emitted("rehearsal-saved").empty());
}

TEST_F(FollowWorker, RestartStoresTheReadingSoFarAndStartsOver) {
  auto [tx, rx] = make_follow_channel();
  ASSERT_TRUE(tx.try_send(FollowGate{true}));
  speak(tx, 0, 4);
  ASSERT_TRUE(tx.try_send(FollowGate{false}));
  // The first gate has closed by now, so its final decode is done and all four words go into the
  // first rehearsal.
  ASSERT_TRUE(tx.try_send(FollowRestart{}));
  ASSERT_TRUE(tx.try_send(FollowGate{true}));
  speak(tx, 10, 14);
  ASSERT_TRUE(tx.try_send(FollowGate{false}));
  run(std::move(tx), std::move(rx));

  auto follows = emitted("speech-follow");
  // Closing the first gate reports silent too, but at the position reached; position 0 singles out
  // the restart.
  auto restart = std::find_if(follows.begin(), follows.end(), [](const Json& j) {
    return j.dump() == R"({"state":"silent","position":0,"relocated":false})";
  });
  EXPECT_NE(restart, follows.end());
  auto saved = emitted("rehearsal-saved");
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(get_rehearsal(db_.get(), "u1", saved[0].get<int64_t>())->text, "alba bruma cielo duna");
  EXPECT_EQ(get_rehearsal(db_.get(), "u1", saved[1].get<int64_t>())->text, "lago monte nube oliva");
}

TEST_F(FollowWorker, NoUserOrNoRecordingStoresNothing) {
  for (bool recording : {false, true}) {
    SCOPED_TRACE(recording);
    // Each pass lacks one condition only: first recording is off with a user signed in, then it is
    // on with nobody signed in.
    user_ = recording ? std::nullopt : std::optional<std::string>("u1");
    auto [tx, rx] = make_follow_channel();
    ASSERT_TRUE(tx.try_send(FollowGate{true}));
    speak(tx, 0, 3);
    ASSERT_TRUE(tx.try_send(FollowGate{false}));
    run(std::move(tx), std::move(rx), {}, recording);
    EXPECT_TRUE(emitted("rehearsal-saved").empty());
    EXPECT_FALSE(emitted("speech-follow").empty());
    events_.clear();
  }
  EXPECT_TRUE(list_rehearsals(db_.get(), "u1")->empty());
}

TEST_F(FollowWorker, EngineFailureSavesFirstAndReportsOnlyForTheActiveSession) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active);
    events_.clear();
    windows_.clear();
    auto [tx, rx] = make_follow_channel();
    {
      std::lock_guard lock(follow_.mutex);
      follow_.active_session = active ? 1 : 2;
      follow_.sender.emplace(tx);
    }
    set_audio_sink(*slot_, make_follow_audio_sink(tx));
    ASSERT_TRUE(tx.try_send(FollowGate{true}));
    // Six words are 24,000 samples: the decode at 16,000 succeeds and leaves words to save, and
    // the one at the closing gate fails.
    speak(tx, 0, 6);
    ASSERT_TRUE(tx.try_send(FollowGate{false}));
    // The second decode gives no result; the worker ends even though senders remain.
    FollowJob job{services(),
                  std::move(rx),
                  script_,
                  [this]() -> Result<std::unique_ptr<SpeechRecognizer>> {
                    return std::unique_ptr<SpeechRecognizer>(new FakeRecognizer(&windows_, 2));
                  },
                  std::nullopt,
                  1,
                  true};
    run_follow_worker(std::move(job));

    std::vector<std::string> order;
    for (const auto& e : events_.emitted())
      if (e.event != "speech-follow") order.push_back(e.event);
    if (active) {
      EXPECT_EQ(order, (std::vector<std::string>{"rehearsal-saved", "follow-failed"}));
      EXPECT_EQ(emitted("follow-failed")[0], Json("engine"));
      EXPECT_FALSE(current_audio_sink(*slot_));
      std::lock_guard lock(follow_.mutex);
      EXPECT_FALSE(follow_.sender);
    } else {
      EXPECT_EQ(order, (std::vector<std::string>{"rehearsal-saved"}));
      // The failed job is session 1. When that is the active one, the worker takes down the sink
      // and the sender; here session 2 is active, so both must stay.
      EXPECT_TRUE(current_audio_sink(*slot_));
      set_audio_sink(*slot_, nullptr);
      std::lock_guard lock(follow_.mutex);
      follow_.sender.reset();
    }
  }
}

// No sender is dropped and nothing is queued, so the worker must give up on the failed opener
// instead of waiting for messages.
TEST_F(FollowWorker, RecogniserThatCannotOpenFailsAtOnce) {
  auto [tx, rx] = make_follow_channel();
  {
    std::lock_guard lock(follow_.mutex);
    follow_.active_session = 4;
    follow_.sender.emplace(tx);
  }
  FollowJob job{
      services(),   std::move(rx),
      script_,      []() -> Result<std::unique_ptr<SpeechRecognizer>> { return Error("model file changed"); },
      std::nullopt, 4,
      true};
  run_follow_worker(std::move(job));
  EXPECT_EQ(emitted("follow-failed").size(), 1u);
  EXPECT_TRUE(emitted("rehearsal-saved").empty());
}

TEST(FollowChannel, SendsNeverBlockAndDropWhatDoesNotFit) {
  auto channel = make_follow_channel(4);
  FollowReceiver& rx = channel.second;
  std::optional<FollowSender> tx(std::move(channel.first));
  auto sink = make_follow_audio_sink(*tx);
  FollowState state;
  {
    std::lock_guard lock(state.mutex);
    state.sender.emplace(*tx);
  }
  std::vector<float> chunk(256, 0.5f);
  for (int i = 0; i < 3; ++i) sink->accept(chunk);
  send_follow_command(state, FollowGate{true});
  send_follow_command(state, FollowRestart{});  // the fifth: dropped
  sink->accept(chunk);                          // dropped too
  std::vector<size_t> kinds;
  while (auto m = rx.try_receive()) kinds.push_back(m->index());
  // The numbers are variant indices: audio is 0 and a gate is 1.
  EXPECT_EQ(kinds, (std::vector<size_t>{0, 0, 0, 1}));

  // Closed only when every sender is gone; a command without a session is dropped.
  {
    std::lock_guard lock(state.mutex);
    state.sender.reset();
  }
  send_follow_command(state, FollowRestart{});
  sink.reset();
  EXPECT_FALSE(rx.closed());
  tx.reset();
  EXPECT_TRUE(rx.closed());
  // On a closed, empty channel receive comes back empty instead of waiting.
  EXPECT_FALSE(rx.receive());
}

}  // namespace
}  // namespace vq::app
