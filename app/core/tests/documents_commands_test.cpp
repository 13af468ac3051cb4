/*
 * Runs the documents-folder commands over a library in a temporary folder, with a fake folder
 * picker and a fake opener in place of the desktop. A test sets the picker's answer, calls a
 * command, then compares the reply with the files on disk, documents.json and what the script
 * commands read back. The tests without the fixture cover reading the settings, the move record
 * and sync folder names.
 */
#include "vq/app_core/documents_commands.h"

#include <stdlib.h>
#include <sys/stat.h>

#include "library_fixture.h"
#include "vq/app_core/library_startup.h"
#include "vq/app_core/script_commands.h"
#include "vq/app_core/script_ops.h"
#include "vq/core/documents.h"
#include "vq/platform/fake_opener.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using namespace vq::app::testing;
using nlohmann::ordered_json;

// Members are built in declaration order after the base class, so data_ has to stay above state_,
// whose initializer reads it.
class DocumentsCommandsTest : public LibraryFixture {
 protected:
  // A pick under either listed root is refused. data_ is itself under the first one, so the
  // program's own files can't become the scripts folder. No documents.json is written here, so a
  // test starts from default settings and docs_.
  DocumentsCommandsTest()
      : data_(folder_.path() / "data" / "Velmora" / "Quilex"),
        state_(data_ / "documents.json", docs_,
               {folder_.path() / "data" / "Velmora", folder_.path() / "program"}, DocumentsSettings{}) {
    fs::create_directories(data_);
  }

  CommandResult choose(const std::string& title = "Pick") {
    auto payload = json::parse(ordered_json{{"title", title}}.dump());
    CommandArgs args("documents_choose", *payload);
    return documents_choose(state_, *library_, picker_, args);
  }
  // A failed create comes back as -1 rather than stopping the test. The body is "b " plus the
  // title, so a test can tell after a move that the right file was read.
  int64_t create(const std::string& title) {
    auto id =
        call(script_create, "script_create", ordered_json{{"title", title}, {"body", "b " + title}}.dump());
    return id ? id->get<int64_t>() : -1;
  }

  fs::path data_;
  DocumentsState state_;
  platform::FakeFolderPicker picker_;
  platform::FakeOpener opener_;
  json::Value none_ = json::Value::object();
};

TEST_F(DocumentsCommandsTest, ChoosingAFolderMovesTheScripts) {
  int64_t a = create("Alpha");
  create("Beta");
  fs::path target = folder_.path() / "Dropbox (Personal)" / "Talks";
  picker_.answer(target);
  auto chosen = choose();
  ASSERT_TRUE(chosen) << chosen.error().message;
  EXPECT_EQ((*chosen)["moved"].dump(), R"({"moved":2,"left":0})");
  EXPECT_EQ((*chosen)["info"]["dir"], target.string());
  EXPECT_EQ((*chosen)["info"]["isDefault"], false);
  EXPECT_EQ((*chosen)["info"]["sync"], "Dropbox");
  EXPECT_TRUE(fs::exists(target / "Alpha.md"));
  EXPECT_FALSE(fs::exists(docs_ / "Alpha.md"));
  EXPECT_EQ(read_file(data_ / "documents.json"), "{\"dir\":\"" + target.string() + "\",\"notice\":0}");
  // Reading through the row shows that the database followed the files; the file checks alone
  // would pass with a row still naming the old place.
  auto got = call(script_get, "script_get", ordered_json{{"id", a}}.dump());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["body"], "b Alpha");

  // The folder already in use moves nothing.
  auto again = choose();
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["moved"].dump(), R"({"moved":0,"left":0})");
  EXPECT_EQ(picker_.requests().back().start, target);
}

// A rename can't cross file systems, so here the move must copy the file and then remove the
// original.
TEST_F(DocumentsCommandsTest, MovesAcrossFileSystemsByVerifiedCopy) {
  struct stat here {
  }, there{};
  // Different st_dev values mean different file systems. On one device the move could be a plain
  // rename and the test would prove nothing, so it skips.
  if (::stat(docs_.c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  TempFolder target_folder("vq-move", "/dev/shm");
  ASSERT_FALSE(target_folder.path().empty());
  const fs::path& target = target_folder.path();
  int64_t id = create("Alpha");
  auto moved =
      library_->store().with([&](LibraryStore& store) { return move_documents(store, target / "docs"); });
  // Two results are nested: the outer one tells whether the store could be used, the inner one
  // whether the move worked.
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ((*moved)->moved, 1);
  EXPECT_FALSE(fs::exists(docs_ / "Alpha.md"));
  EXPECT_EQ(read_front_matter(read_file(target / "docs" / "Alpha.md")).body, "b Alpha");
  auto got = call(script_get, "script_get", ordered_json{{"id", id}}.dump());
  ASSERT_TRUE(got) << got.error().message;
}

TEST_F(DocumentsCommandsTest, AFailedMovePutsFilesAndSettingsBack) {
  create("Alpha");
  // The trigger aborts an update of scripts.file, so the move fails when it records a file's new
  // place. A TEMP trigger belongs to one connection, so db() has to be the one the library writes
  // through.
  ASSERT_EQ(exec_for_testing(db(),
                             "CREATE TEMP TRIGGER refuse BEFORE UPDATE OF file ON scripts "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END;"),
            SQLITE_OK);
  picker_.answer(folder_.path() / "elsewhere");
  auto chosen = choose();
  ASSERT_FALSE(chosen);
  EXPECT_TRUE(chosen.error().message.starts_with("database error (")) << chosen.error().message;
  EXPECT_TRUE(fs::exists(docs_ / "Alpha.md"));
  EXPECT_FALSE(fs::exists(folder_.path() / "elsewhere" / "Alpha.md"));
  EXPECT_EQ(state_.settings().dir, std::nullopt);
  EXPECT_EQ(state_.current_documents_dir(), docs_);
  // The file exists with a null dir, so going back means writing the old settings, not deleting
  // the file. A pick refused up front leaves no file, as the next test checks.
  EXPECT_EQ(read_file(data_ / "documents.json"), "{\"dir\":null,\"notice\":0}");
}

TEST_F(DocumentsCommandsTest, PickerAnswersThatChangeNothing) {
  // The limit is 200 characters: 201 fails before the dialog is shown, and 200 passes below.
  EXPECT_EQ(choose(std::string(201, 't')).error().message, "title too long");
  EXPECT_TRUE(picker_.requests().empty());
  // No value stands for a cancelled dialog, which is a success with a null reply rather than an
  // error.
  picker_.answer(std::nullopt);
  auto cancelled = choose(std::string(200, 't'));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  struct Row {
    const char* name;
    fs::path picked;
  };
  fs::create_directories(folder_.path() / "program");
  // The link's own path looks allowed, so a check on the path's text would miss it: "innocent/x"
  // resolves to "program/x", inside a root, though x doesn't exist.
  fs::create_symlink(folder_.path() / "program", folder_.path() / "innocent");
  // Paths must be absolute and free of "..": "a/../b" is refused though it would lead to an
  // allowed place. A root is refused as well as what lies under it.
  for (const Row& row :
       {Row{"inside data", data_ / "docs"}, Row{"a root itself", folder_.path() / "program"},
        Row{"relative", "docs"}, Row{"dot dot", folder_.path() / "a" / ".." / "b"},
        Row{"link into a root", folder_.path() / "innocent" / "x"}, Row{"no local path", ""}}) {
    SCOPED_TRACE(row.name);
    picker_.answer(row.picked);
    EXPECT_EQ(choose().error().message, "folder_not_allowed");
  }
  EXPECT_FALSE(fs::exists(data_ / "documents.json"));
}

TEST_F(DocumentsCommandsTest, InfoOpenAndNotice) {
  CommandArgs args("documents_info", none_);
  auto info = documents_info(state_, args);
  EXPECT_EQ(
      info->dump(),
      ordered_json({{"dir", docs_.string()}, {"isDefault", true}, {"sync", nullptr}, {"noticeSeen", false}})
          .dump());
  // The default folder is created on open; a chosen folder never is.
  fs::remove_all(docs_);
  ASSERT_TRUE(documents_open(state_, opener_, args));
  EXPECT_TRUE(fs::is_directory(docs_));
  EXPECT_EQ(opener_.opened(), std::vector<fs::path>{docs_});
  ASSERT_TRUE(state_.set_documents_dir(folder_.path() / "chosen"));
  EXPECT_EQ(documents_open(state_, opener_, args).error().message, "documents_unavailable");
  EXPECT_FALSE(fs::exists(folder_.path() / "chosen"));
  fs::create_directories(folder_.path() / "chosen");
  // With the folder in place, a failing opener gives the same message as a missing folder.
  opener_.set_fail(true);
  EXPECT_EQ(documents_open(state_, opener_, args).error().message, "documents_unavailable");

  ASSERT_TRUE(documents_notice_seen(state_, args));
  EXPECT_EQ((*documents_info(state_, args))["noticeSeen"], true);
  EXPECT_EQ(read_documents_settings(data_ / "documents.json").notice, 1u);
  // A settings file that cannot be written leaves memory unchanged.
  fs::remove_all(data_);
  // With data_ gone the file has no parent folder, so the write fails whatever rights the test
  // runs with.
  DocumentsState broken(data_ / "documents.json", docs_, {}, DocumentsSettings{});
  EXPECT_EQ(documents_notice_seen(broken, args).error().message, "settings not saved");
  EXPECT_EQ(broken.settings().notice, 0u);
}

TEST(DocumentsSettingsTest, BrokenFilesGiveTheDefaults) {
  TempFolder folder;
  fs::path path = folder.path() / "documents.json";
  struct Row {
    std::string text;
    DocumentsSettings settings;
  };
  // Reading is all or nothing: one bad value, a repeated key, trailing text or invalid UTF-8 drops
  // the whole file. A missing notice is 0 and unknown keys are ignored. An array is read by
  // position, dir first and then notice. The notice must fit 32 unsigned bits, so 4294967296, one
  // above the largest value, gives the defaults.
  const std::vector<Row> rows = {
      {R"({"dir":"/x/docs"})", {fs::path("/x/docs"), 0}},
      {R"({"dir":null,"notice":1,"other":true})", {std::nullopt, 1}},
      {R"(["/y",1])", {fs::path("/y"), 1}},
      {R"({"dir":5})", {}},
      {R"({"notice":-1})", {}},
      {R"({"notice":4294967296})", {}},
      {R"({"dir":"/a","dir":"/b"})", {}},
      {R"({"dir":"/a"} x)", {}},
      {"\xff", {}},
      {"", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    write_file(path, row.text);
    EXPECT_EQ(read_documents_settings(path), row.settings);
  }
  EXPECT_EQ(read_documents_settings(folder.path() / "missing.json"), DocumentsSettings{});

  // A link (to valid settings) or a FIFO in its place: the defaults, read without waiting.
  write_file(folder.path() / "elsewhere.json", R"({"dir":"/x/docs"})");
  fs::remove(path);
  fs::create_symlink(folder.path() / "elsewhere.json", path);
  EXPECT_EQ(read_documents_settings(path), DocumentsSettings{});
  fs::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  EXPECT_EQ(read_documents_settings(path), DocumentsSettings{});
  fs::remove(path);

  // A chosen folder inside the program's own folders is ignored in favour of the default.
  auto roots =
      documents_not_allowed_roots("/h/.local/share", "/h/.config", "app.velmora.quilex", std::nullopt);
  // The dir lies below a root and is dropped, while the notice from the same file is kept.
  write_file(path, R"({"dir":"/h/.local/share/Velmora/Quilex/docs","notice":1})");
  auto state = DocumentsState::load(folder.path(), default_documents_dir("/h"), roots);
  EXPECT_EQ(state->settings().notice, 1u);
  EXPECT_EQ(state->current_documents_dir(), fs::path("/h/Velmora/Quilex"));
  write_file(path, R"({"dir":"/h/Talks"})");
  EXPECT_EQ(DocumentsState::load(folder.path(), "/h/Velmora/Quilex", roots)->current_documents_dir(),
            fs::path("/h/Talks"));
}

// The move record says where every file goes: a large library's record reads back whole, and a
// record of an older version (no files) reads without them.
TEST(DocumentsSettingsTest, MoveRecordsReadBack) {
  TempFolder folder;
  DocumentsState state(folder.path() / "documents.json", "/d", {}, DocumentsSettings{});
  DocumentsMove move{"/old", "/new", fs::path("/chosen"), std::vector<DocumentsMoveFile>{}};
  // Each entry holds two names of more than 200 characters, so 5000 of them make a record of over
  // 2 MB. A reader with a limit meant for small files would fail here.
  for (int64_t id = 1; id <= 5000; ++id) {
    const std::string name = std::string(200, 'n') + std::to_string(id);
    move.files->push_back({id, name + ".md", name + " (2).md"});
  }
  ASSERT_TRUE(state.record_move(move));
  EXPECT_EQ(state.recorded_move(), move);
  write_file(folder.path() / "documents-move.json", R"({"from":"/old","to":"/new","previous":null})");
  EXPECT_EQ(state.recorded_move(), (DocumentsMove{"/old", "/new", std::nullopt, std::nullopt}));
}

TEST(DocumentsSettingsTest, SyncProviders) {
  struct Row {
    const char* path;
    std::optional<std::string> sync;
  };
  ::setenv("OneDrive", "/home/u/Cloud Files", 1);
  // "Cloud Files" is recognised through the OneDrive variable set above; the others go by folder
  // names in the path. A name may carry a suffix, as in "Dropbox (Personal)", but "/Boxes" isn't
  // Box, so a shared prefix isn't enough.
  for (const Row& row :
       {Row{"/home/u/Cloud Files/Talks", "OneDrive"}, Row{"/home/u/OneDrive - Work/x", "OneDrive"},
        Row{"/media/Dropbox (Personal)/Talks", "Dropbox"}, Row{"/g/My Drive/Talks", "Google Drive"},
        Row{"/home/u/iCloud Drive", "iCloud"}, Row{"/Box", "Box"}, Row{"/Boxes", std::nullopt}}) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(detect_sync_provider(row.path), row.sync);
  }
  ::unsetenv("OneDrive");
}

// A move killed part way: the settings name the new folder, one file went, the rows still name the
// old one. The next start finishes the move and every script is listed; a move record naming a
// folder that cannot be used puts the files that went back instead.
TEST_F(DocumentsCommandsTest, AMoveThatAKillInterruptedIsSettledAtTheNextStart) {
  struct Row {
    const char* name;
    bool usable_target;
  };
  for (const Row& row : {Row{"finished", true}, Row{"undone", false}}) {
    SCOPED_TRACE(row.name);
    fs::remove_all(docs_);
    fs::create_directories(docs_);
    (void)library_->store().with([&](LibraryStore& store) {
      (void)exec_for_testing(store.conn(), "DELETE FROM scripts");
      store.documents_dir = docs_;
      return ok();
    });
    for (const char* title : {"Alpha", "Beta", "Gamma"}) create(title);
    // Inside the program's own folder the target is not allowed any more.
    const fs::path target =
        row.usable_target ? folder_.path() / "Talks" : folder_.path() / "data" / "Velmora" / "x";
    fs::create_directories(target);
    const std::string settings = "{\"dir\":\"" + target.string() + "\",\"notice\":0}";
    write_file(data_ / "documents.json", settings);
    // The record has no files list, so startup has to find out by itself which scripts have
    // already moved.
    write_file(data_ / "documents-move.json",
               "{\"from\":\"" + docs_.string() + "\",\"to\":\"" + target.string() + "\",\"previous\":null}");
    fs::rename(docs_ / "Alpha.md", target / "Alpha.md");

    // A second state loaded from the same files plays the restarted program. In the undone case
    // load ignores the forbidden dir and falls back to docs_.
    auto next = DocumentsState::load(data_, docs_, state_.not_allowed_roots());
    (void)library_->store().with([&](LibraryStore& store) {
      store.documents_dir.reset();
      prepare_documents_for_startup(*next, store);
      return ok();
    });
    const fs::path in_use = row.usable_target ? target : docs_;
    EXPECT_EQ(next->current_documents_dir(), in_use);
    auto listed = call(scripts_list, "scripts_list", R"({"query":""})");
    ASSERT_TRUE(listed) << listed.error().message;
    // A script that was lost, or one listed under both folders, would change this count.
    EXPECT_EQ(listed->size(), 3u) << listed->dump();
    for (const char* file : {"Alpha.md", "Beta.md", "Gamma.md"})
      EXPECT_TRUE(fs::exists(in_use / file)) << file;
    EXPECT_FALSE(fs::exists(data_ / "documents-move.json"));
  }
}

}  // namespace
}  // namespace vq::app
