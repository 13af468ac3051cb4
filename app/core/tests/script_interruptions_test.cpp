// Script files while another program writes them, and after a kill part way through an operation.
// The other program and the killed run are child processes working on the same files (and, for the
// kills, the same encrypted database file).

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "library_fixture.h"
#include "vq/app_core/documents_commands.h"
#include "vq/app_core/library_startup.h"
#include "vq/app_core/script_commands.h"
#include "vq/app_core/script_ops.h"
#include "vq/core/documents.h"
#include "vq/core/encoding.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/platform/fake_opener.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using namespace vq::app::testing;
using nlohmann::ordered_json;

// The exit code of a child that reached the step it was to be killed at.
constexpr int kKilled = 42;

// Runs `body` in a child process; gives its exit code (0 when `body` returned), -1 when it did not end.
template <class F>
int in_child(F&& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Another program writing `text` to `path`: in place, or into a file of its own renamed over it.
void write_from_another_program(const fs::path& path, const std::string& text, bool by_rename) {
  const std::string target = path.string();
  const std::string own = target + ".other";
  int code = in_child([&] {
    int fd = ::open(by_rename ? own.c_str() : target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    written = ::close(fd) == 0 && written;
    if (written && by_rename) written = ::rename(own.c_str(), target.c_str()) == 0;
    ::_exit(written ? 0 : 1);
  });
  ASSERT_EQ(code, 0);
}

class ScriptWriteRaceTest : public LibraryFixture {
 protected:
  void on_step(std::function<void(StoreStep)> seam) {
    (void)library_->store().with([&](LibraryStore& store) { store.step_seam_for_testing = std::move(seam); });
  }
  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(docs_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Another program writes the script's file at each step of a save or a language change: its text
// stays in the file and the answer is the conflict; no success ever carries another text's version.
TEST_F(ScriptWriteRaceTest, AnotherProgramsWriteDuringASaveIsKeptAndAnsweredAsAConflict) {
  enum class Op { kSave, kRenamingSave, kSetLang };
  const StoreStep steps[] = {StoreStep::kSaveRead, StoreStep::kSaveWritten, StoreStep::kSaveChecked,
                             StoreStep::kSaveReplaced, StoreStep::kSaveReadBack};
  int round = 0;
  for (Op op : {Op::kSave, Op::kRenamingSave, Op::kSetLang}) {
    for (StoreStep step : steps) {
      for (bool by_rename : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << ", step "
                                          << static_cast<int>(step) << ", by rename " << by_rename);
        for (const auto& name : file_names()) fs::remove(docs_ / name);
        ASSERT_EQ(exec_for_testing(db(), "DELETE FROM scripts"), SQLITE_OK);
        on_step({});
        auto id = call(script_create, "script_create", R"({"title":"Talk","body":"ours before"})");
        ASSERT_TRUE(id) << id.error().message;
        auto loaded = call(script_get, "script_get", ordered_json{{"id", *id}}.dump());
        ASSERT_TRUE(loaded);
        const std::string base = (*loaded)["version"];
        const std::string outside = "another program's text " + std::to_string(++round) + "\n";
        bool wrote = false;
        on_step([&](StoreStep reached) {
          if (reached != step || wrote) return;
          wrote = true;
          write_from_another_program(docs_ / "Talk.md", outside, by_rename);
        });
        CommandResult answer = op == Op::kSetLang
                                   ? call(script_set_lang, "script_set_lang",
                                          ordered_json{{"id", *id}, {"lang", "en"}, {"base", base}}.dump())
                                   : call(script_update, "script_update",
                                          ordered_json{{"id", *id},
                                                       {"title", op == Op::kRenamingSave ? "Speech" : "Talk"},
                                                       {"body", "ours after"},
                                                       {"base", base}}
                                              .dump());
        on_step({});
        ASSERT_TRUE(wrote);
        EXPECT_EQ(answer ? "answered " + answer->dump() : answer.error().message, "changed_outside");
        // The other program's text, where it wrote it; nothing beside it.
        EXPECT_EQ(read_file(docs_ / "Talk.md"), outside);
        EXPECT_EQ(file_names(), std::vector<std::string>{"Talk.md"});
      }
    }
  }
  // The other program writes on both sides of the exchange: its first text goes back in place, its
  // second (which took the save's place meanwhile) stays beside it.
  for (const auto& name : file_names()) fs::remove(docs_ / name);
  ASSERT_EQ(exec_for_testing(db(), "DELETE FROM scripts"), SQLITE_OK);
  on_step({});
  auto twice = call(script_create, "script_create", R"({"title":"Talk","body":"ours before"})");
  ASSERT_TRUE(twice);
  const std::string twice_base =
      (*call(script_get, "script_get", ordered_json{{"id", *twice}}.dump()))["version"];
  on_step([&](StoreStep reached) {
    if (reached == StoreStep::kSaveChecked) write_from_another_program(docs_ / "Talk.md", "first\n", true);
    if (reached == StoreStep::kSaveReplaced) write_from_another_program(docs_ / "Talk.md", "second\n", true);
  });
  auto saved_twice = call(
      script_update, "script_update",
      ordered_json{{"id", *twice}, {"title", "Talk"}, {"body", "ours after"}, {"base", twice_base}}.dump());
  on_step({});
  EXPECT_EQ(saved_twice ? "answered" : saved_twice.error().message, "changed_outside");
  EXPECT_EQ(read_file(docs_ / "Talk.md"), "first\n");
  EXPECT_EQ(read_file(docs_ / "Talk (2).md"), "second\n");
  EXPECT_EQ(file_names(), (std::vector<std::string>{"Talk (2).md", "Talk.md"}));

  // Undisturbed, a save answers the version of the text it wrote, and that version saves again.
  auto id = call(script_create, "script_create", R"({"title":"Quiet","body":"one"})");
  ASSERT_TRUE(id);
  std::string version = (*call(script_get, "script_get", ordered_json{{"id", *id}}.dump()))["version"];
  for (const char* body : {"two", "three"}) {
    auto saved =
        call(script_update, "script_update",
             ordered_json{{"id", *id}, {"title", "Quiet"}, {"body", body}, {"base", version}}.dump());
    ASSERT_TRUE(saved) << saved.error().message;
    version = (*saved)["version"];
    EXPECT_EQ(version, sha256_hex(read_file(docs_ / "Quiet.md")));
  }
}

// A library over an encrypted database file that outlives the processes using it.
class KilledRunTest : public ::testing::Test {
 protected:
  KilledRunTest() : docs_(folder_.path() / "docs"), data_(folder_.path() / "data") {
    fs::create_directories(docs_);
    fs::create_directories(data_);
  }
  LibraryStore open_store(std::optional<fs::path> documents_dir) {
    auto opened = open_library_for_startup(folder_.path() / "velmora.sqlite", credentials_);
    EXPECT_TRUE(opened && !opened->problem);
    return LibraryStore{std::move(opened->db), std::move(documents_dir), nullptr};
  }
  // Runs `body` over a store of its own in a child process killed when the store reaches the
  // `nth` `at`; gives the child's exit code.
  int run_killed_at(StoreStep at, int nth, const std::function<void(LibraryStore&)>& body) {
    return in_child([&] {
      LibraryStore store = open_store(docs_);
      int seen = 0;
      store.step_seam_for_testing = [&](StoreStep step) {
        if (step == at && ++seen == nth) ::_exit(kKilled);
      };
      body(store);
    });
  }

  TempFolder folder_;
  fs::path docs_;
  fs::path data_;
  platform::FakeCredentialStore credentials_;
};

// The folder holds "talk.md" of another program, so the run killed before updating the row had
// written "Talk (2).md": the next run takes that file, and the script is listed once.
TEST_F(KilledRunTest, MovingScriptsIntoFilesFindsTheFileOfAKilledRunUnderAFoldedName) {
  write_file(docs_ / "talk.md", "someone's notes");
  {
    LibraryStore store = open_store(docs_);
    ASSERT_EQ(exec_for_testing(store.conn(),
                               "INSERT INTO scripts (id, user_id, title, body, created_at, updated_at) "
                               "VALUES (1, 'local', 'Talk', 'the talk', 1, 2)"),
              SQLITE_OK);
  }
  ASSERT_EQ(run_killed_at(StoreStep::kScriptFileWritten, 1,
                          [](LibraryStore& store) { (void)move_scripts_to_files(store); }),
            kKilled);
  ASSERT_TRUE(fs::exists(docs_ / "Talk (2).md"));

  LibraryStore store = open_store(docs_);
  auto moved = move_scripts_to_files(store);
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 1);
  EXPECT_FALSE(fs::exists(docs_ / "Talk (3).md"));
  EXPECT_EQ(text_for_testing(store.conn(), "SELECT file FROM scripts WHERE id = 1"), "Talk (2).md");
  auto listed = list_scripts(store, "");
  ASSERT_TRUE(listed) << listed.error().message;
  std::multiset<std::string> titles;
  for (const auto& s : *listed) titles.insert(s.title);
  EXPECT_EQ(titles, (std::multiset<std::string>{"Talk", "talk"}));
  EXPECT_EQ(load_script(store, 1)->body, "the talk");
}

// A documents folder move killed after its files moved and before any row followed: the new folder
// held another program's "Alpha.md", so the script's file went to "Alpha (2).md". Finished at the
// next start, the script keeps its own file; undone (the new folder no longer allowed), its own file
// comes back and the other program's stays where it was.
TEST_F(KilledRunTest, AKilledFolderMoveIsSettledByWhereEachFileWent) {
  struct Row {
    const char* name;
    bool finish;
  };
  for (const Row& row : {Row{"finished", true}, Row{"undone", false}}) {
    SCOPED_TRACE(row.name);
    const fs::path target = folder_.path() / (std::string("Talks ") + row.name);
    fs::create_directories(target);
    write_file(target / "Alpha.md", "another program's alpha");
    fs::remove_all(docs_);
    fs::create_directories(docs_);
    int64_t alpha = 0;
    {
      LibraryStore store = open_store(docs_);
      ASSERT_EQ(exec_for_testing(store.conn(), "DELETE FROM scripts"), SQLITE_OK);
      alpha = *create_script(store, "Alpha", "our alpha", std::nullopt);
      ASSERT_TRUE(create_script(store, "Beta", "our beta", std::nullopt));
    }
    const fs::path settings = data_ / "documents.json";
    fs::remove(settings);
    int code = run_killed_at(StoreStep::kMoveFileMoved, 2, [&](LibraryStore& store) {
      DocumentsState state(settings, docs_, {}, DocumentsSettings{});
      Library library(std::move(store));
      platform::FakeFolderPicker picker;
      picker.answer(target);
      auto payload = json::parse(R"({"title":"Pick"})");
      CommandArgs args("documents_choose", *payload);
      (void)documents_choose(state, library, picker, args);
    });
    ASSERT_EQ(code, kKilled);
    ASSERT_TRUE(fs::exists(target / "Alpha (2).md"));
    ASSERT_TRUE(fs::exists(data_ / "documents-move.json"));

    // Undone when the folder the files went to may not be used any more.
    std::vector<fs::path> roots;
    if (!row.finish) roots.push_back(target);
    auto next = DocumentsState::load(data_, docs_, roots);
    LibraryStore store = open_store(std::nullopt);
    prepare_documents_for_startup(*next, store);
    EXPECT_FALSE(fs::exists(data_ / "documents-move.json"));
    const fs::path in_use = row.finish ? target : docs_;
    EXPECT_EQ(next->current_documents_dir(), in_use);
    EXPECT_EQ(read_file(target / "Alpha.md"), "another program's alpha");
    auto ours = load_script(store, alpha);
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(ours->body, "our alpha");
    auto listed = list_scripts(store, "");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->size(), row.finish ? 3u : 2u);
    if (!row.finish) {
      EXPECT_EQ(read_front_matter(read_file(docs_ / "Alpha.md")).body, "our alpha");
      EXPECT_FALSE(fs::exists(target / "Alpha (2).md"));
    }
  }
}

}  // namespace
}  // namespace vq::app
