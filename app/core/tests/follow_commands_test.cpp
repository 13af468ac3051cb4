/*
 * Runs the follow and rehearsal commands against fake services and a test database. Starting a
 * session attaches an audio sink and hands over a worker body, which the fixture stores instead of
 * running; a test then speaks, stops the session, runs the body on its own thread and checks the
 * events and saved rows. One test starts a real thread to read its name. The last class checks the
 * exact JSON or error text of the rehearsal commands.
 */
#include "vq/app_core/follow_commands.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "follow_fixture_for_testing.h"
#include "vq/app_core/rehearsal_commands.h"

namespace vq::app {
namespace {

using Json = nlohmann::ordered_json;

// Hears the script's first words whatever the audio.
class EchoRecognizer final : public SpeechRecognizer {
 public:
  std::optional<std::string> transcribe(std::span<const float>) override { return "uno dos tres cuatro"; }
};

class FollowCommands : public FollowFixture {
 protected:
  FollowCommands() {
    s_.find_model = [](std::string_view id) -> Result<RecognizerOpener> {
      if (id != "fastconformer-es") return Error("not installed");
      return RecognizerOpener([]() -> Result<std::unique_ptr<SpeechRecognizer>> {
        return std::unique_ptr<SpeechRecognizer>(new EchoRecognizer);
      });
    };
    // Reads stored_ when called, so a test can change the saved text after the fixture is built.
    s_.load_script_text = [this](sqlite3*, int64_t id) -> Result<std::string> {
      if (id != 9) return Error("script not found");
      return stored_;
    };
    // Keeps the worker's body so that the test decides when it runs. Run a body only after its
    // session was stopped or replaced, since it ends when its channel closes.
    s_.start_thread = [this](std::function<void()> body) {
      bodies_.push_back(std::move(body));
      return true;
    };
    // These are the words of stored_ with other case and punctuation, which don't count as an
    // edit, so a session started with scriptId 9 is linked.
    set_reader_script("Uno, dos, tres, cuatro y cinco.");
  }

  void set_reader_script(const std::string& text) {
    (void)reader_.with([&](ReaderState& r) {
      r.script = text;
      r.start_reading(clock_.monotonic());
    });
  }

  CommandResult call(CommandResult (*f)(FollowCommandServices&, const CommandArgs&), const std::string& name,
                     const std::string& payload) {
    auto parsed = json::parse(payload);
    EXPECT_TRUE(parsed);
    return f(s_, CommandArgs(name, *parsed));
  }

  // Speech into the running session through the attached sink and the gate hook.
  void speak() {
    auto sink = current_audio_sink(*slot_);
    ASSERT_TRUE(sink);
    // The chunk goes in while the gate is open. A failed ASSERT above leaves only this helper, and
    // the test goes on.
    follow_gate_sender(follow_)(true);
    std::vector<float> chunk(6'400, 0.1f);
    sink->accept(chunk);
    follow_gate_sender(follow_)(false);
  }

  std::vector<std::string> events() {
    std::vector<std::string> out;
    // Leaves out the speech-follow events so that tests compare just the outcome of a session.
    for (const auto& e : events_.emitted())
      if (e.event != "speech-follow") out.push_back(e.event);
    return out;
  }

  std::string stored_ = "uno DOS tres cuatro y cinco";
  std::vector<std::function<void()>> bodies_;
  FollowCommandServices s_{services(), {}, {}};
};

TEST_F(FollowCommands, RefusesUnknownModelsAndEmptyScripts) {
  struct Row {
    const char* payload;
    std::string reader;
    std::string error;
  };
  // The reader text " ¡¿... !" holds no words, so it is refused just like an empty script.
  const std::vector<Row> rows = {
      {R"({"modelId":"gemma-4-e2b"})", "uno", "no_model"},
      {R"({"modelId":"fastconformer-es"})", "", "no_script"},
      {R"({"modelId":"fastconformer-es"})", " ¡¿... !", "no_script"},
      {R"({})", "uno",
       "invalid args `modelId` for command `follow_start`: command follow_start missing required key "
       "modelId"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    set_reader_script(row.reader);
    auto r = call(follow_start, "follow_start", row.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.error);
    // A refused start leaves nothing behind: no sink attached and no worker asked for.
    EXPECT_FALSE(current_audio_sink(*slot_));
    EXPECT_TRUE(bodies_.empty());
  }
}

TEST_F(FollowCommands, StartLinksStopsAndSavesTheLinkedReading) {
  ASSERT_TRUE(call(follow_start, "follow_start", R"({"modelId":"fastconformer-es","scriptId":9})"));
  EXPECT_EQ(reader_.with([](ReaderState& r) { return r.session->kind; }).value(), SessionKind::kFollowing);
  speak();
  ASSERT_TRUE(call(follow_stop, "follow_stop", "{}"));
  ASSERT_TRUE(call(follow_stop, "follow_stop", "{}"));  // a second stop changes nothing
  EXPECT_FALSE(current_audio_sink(*slot_));
  ASSERT_EQ(bodies_.size(), 1u);
  bodies_[0]();  // the worker drains its channel and ends normally
  EXPECT_EQ(events(), (std::vector<std::string>{"rehearsal-saved"}));
  auto row = read_rehearsal_row(db_.get(), "u1", 1);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->script_id, 9);
  EXPECT_EQ(row->text, "uno dos tres cuatro");
}

TEST_F(FollowCommands, EditedScriptOrRecordingOffGivesNoLink) {
  // The last word differs from the reader's "cinco", so the reading is saved without a script id
  // although the command named script 9.
  stored_ = "uno dos tres cuatro y seis";
  ASSERT_TRUE(call(follow_start, "follow_start", R"({"modelId":"fastconformer-es","scriptId":9})"));
  speak();
  ASSERT_TRUE(call(follow_stop, "follow_stop", "{}"));
  bodies_.back()();
  auto row = read_rehearsal_row(db_.get(), "u1", 1);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->script_id);

  // With recording off the session still starts and stops, but the count stays at the one reading
  // saved above.
  ASSERT_TRUE(set_rehearsal_enabled(db_.get(), "u1", false));
  ASSERT_TRUE(call(follow_start, "follow_start", R"({"modelId":"fastconformer-es","scriptId":9})"));
  speak();
  ASSERT_TRUE(call(follow_stop, "follow_stop", "{}"));
  bodies_.back()();
  EXPECT_EQ(list_rehearsals(db_.get(), "u1")->size(), 1u);
}

TEST_F(FollowCommands, NewStartEndsThePreviousSessionWithoutFailure) {
  ASSERT_TRUE(call(follow_start, "follow_start", R"({"modelId":"fastconformer-es"})"));
  speak();
  ASSERT_TRUE(call(follow_start, "follow_start", R"({"modelId":"fastconformer-es"})"));
  {
    // The inner scope releases the mutex before the later calls, which may need to take it
    // themselves.
    std::lock_guard lock(follow_.mutex);
    EXPECT_EQ(follow_.active_session, 1u);
    EXPECT_TRUE(follow_.sender);
  }
  ASSERT_EQ(bodies_.size(), 2u);
  bodies_[0]();  // its channel closed when the second start replaced both senders
  EXPECT_EQ(events(), (std::vector<std::string>{"rehearsal-saved"}));
  // The first worker has ended by now and must leave the second session's sink alone.
  EXPECT_TRUE(current_audio_sink(*slot_));
  ASSERT_TRUE(call(follow_stop, "follow_stop", "{}"));
  bodies_[1]();
  // Nothing was spoken in the second session, so it ends without saving and without a failure
  // event; the one event is the first session's.
  EXPECT_EQ(events(), (std::vector<std::string>{"rehearsal-saved"}));
}

TEST_F(FollowCommands, ThreadThatCannotStartIsInternal) {
  s_.start_thread = [](std::function<void()>) { return false; };
  auto r = call(follow_start, "follow_start", R"({"modelId":"fastconformer-es"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "internal");
}

// The worker's thread carries the name "follow" for the OS, exactly, without the "vq-" prefix.
TEST(FollowThread, IsNamedFollow) {
  std::promise<std::string> name;
  ASSERT_TRUE(start_follow_thread([&name] {
    // Linux limits a thread name to 16 bytes with its final null, so the buffer holds the longest
    // one.
    std::array<char, 16> buffer{};
    pthread_getname_np(pthread_self(), buffer.data(), buffer.size());
    name.set_value(buffer.data());
  }));
  auto named = name.get_future();
  // The wait is bounded so that a thread that doesn't run fails the test instead of hanging it.
  ASSERT_EQ(named.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(named.get(), "follow");
}

class RehearsalCommands : public ::testing::Test {
 protected:
  // The body runs after user_ and db_ are built, though they are declared below s_. The library
  // keeps seeing user_ itself, so a test can sign out by resetting it.
  RehearsalCommands() { s_.library = library_over_for_testing(db_, user_); }
  CommandResult call(CommandResult (*f)(const RehearsalServices&, const CommandArgs&),
                     const std::string& name, const std::string& payload = "{}") {
    auto parsed = json::parse(payload);
    EXPECT_TRUE(parsed);
    return f(s_, CommandArgs(name, *parsed));
  }
  // Folds an answer or a failure into one string, so a table row can expect either.
  std::string text(const CommandResult& r) { return r ? r->dump() : "error: " + r.error().message; }

  RehearsalServices s_;
  std::optional<std::string> user_ = "u1";
  SqlitePtr db_ = open_rehearsal_database_for_testing();
};

TEST_F(RehearsalCommands, AnswersAndFailures) {
  // The clock counts milliseconds while createdAt is in seconds, so this time shows as 1700000000.
  ManualClock clock(1'700'000'000'000);
  // Three words in 60 seconds give 3 words a minute, below the low target of 110, hence the slow
  // suggestion; "um" counts twice as a filler.
  ASSERT_TRUE(save_rehearsal(db_.get(), "u1", {"um", "hola", "um"}, {}, 60,
                             ScriptLink{4, std::string(64, 'c')}, clock));
  // This reading gets id 2 and belongs to u2, so u1 can neither get nor delete it below.
  ASSERT_TRUE(save_rehearsal(db_.get(), "u2", {"x"}, {}, 5, std::nullopt, clock));
  struct Row {
    CommandResult (*f)(const RehearsalServices&, const CommandArgs&);
    const char* name;
    const char* payload;
    std::string answer;
  };
  // The rows run in order on one database and build on each other: the reading queries come before
  // the deletes, the switch to disabled shows in the settings after it, and rehearsal_delete_all
  // answers 0 because reading 1 is already gone and the reading of u2 isn't counted.
  const std::vector<Row> rows = {
      {rehearsal_settings, "rehearsal_settings", "{}",
       R"({"enabled":true,"items":[{"id":1,"createdAt":1700000000,"durationSecs":60,"words":3}]})"},
      {rehearsal_get, "rehearsal_get", R"({"id":2})", "error: rehearsal not found"},
      {rehearsal_get, "rehearsal_get", R"({"id":0})", "error: invalid id"},
      {rehearsal_get, "rehearsal_get", R"({"id":"1"})",
       "error: invalid args `id` for command `rehearsal_get`: invalid type: string \"1\", expected i64"},
      {rehearsal_feedback, "rehearsal_feedback", R"({"id":1})",
       R"({"durationSecs":60,"words":3,"averageWpm":3,"slowest":null,"fastest":null,)"
       R"("target":{"low":110,"high":149,"calibrated":false},"fillers":[{"word":"um","count":2}],)"
       R"("fillersTotal":2,"fillersPartial":true,"script":"missing","timed":false,"skipped":[],"repeated":[],)"
       R"("unfinished":null,"suggestions":[{"kind":"slow","wpm":3,"low":110},{"kind":"fillers","word":"um",)"
       R"("count":2,"total":2}]})"},
      {script_readings, "script_readings", R"({"scriptId":4})",
       R"([{"id":1,"createdAt":1700000000,"durationSecs":60,"averageWpm":3,"fillers":2,"skipped":0,)"
       R"("repeated":0,"matched":false}])"},
      {script_readings, "script_readings", R"({"scriptId":5})", "[]"},
      {script_readings, "script_readings", R"({"scriptId":0})", "error: invalid id"},
      {reading_counts, "reading_counts", "{}", R"([{"scriptId":4,"count":1,"lastAt":1700000000}])"},
      {rehearsal_set_enabled, "rehearsal_set_enabled", R"({"enabled":false})", "null"},
      {rehearsal_settings, "rehearsal_settings", "{}",
       R"({"enabled":false,"items":[{"id":1,"createdAt":1700000000,"durationSecs":60,"words":3}]})"},
      {rehearsal_delete, "rehearsal_delete", R"({"id":2})", "error: rehearsal not found"},
      {rehearsal_delete, "rehearsal_delete", R"({"id":1})", "null"},
      {rehearsal_delete_all, "rehearsal_delete_all", "{}", "0"},
      {rehearsal_list, "rehearsal_list", "{}", "[]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.payload);
    EXPECT_EQ(text(call(row.f, row.name, row.payload)), row.answer);
  }
  // Without a user, the same command that just answered an empty list fails.
  user_.reset();
  EXPECT_EQ(text(call(rehearsal_list, "rehearsal_list")), "error: sign_in_required");
}

}  // namespace
}  // namespace vq::app
