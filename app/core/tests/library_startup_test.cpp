/*
 * Opens the library the way startup does, in a temporary folder, and then prepares the documents
 * folder for it. The opened database moves into a LibraryStore; preparing sets the store's folder,
 * writes old script rows out as files and clears leftovers of unfinished saves.
 */
#include "vq/app_core/library_startup.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "vq/core/documents.h"
#include "vq/platform/fake_credential_store.h"
#include "vq/platform/fake_trash.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using namespace vq::app::testing;

TEST(LibraryStartupTest, LockedDataRunsOnMemoryAndOldScriptsMoveIntoTheDefaultFolder) {
  TempFolder folder;
  fs::path path = folder.path() / "velmora.sqlite";
  write_file(path, "0123456789abcdef0123");
  platform::FakeCredentialStore credentials;
  auto locked = open_library_for_startup(path, credentials);
  ASSERT_TRUE(locked);
  // Twenty bytes that are no readable database give a problem code and still a usable database
  // with its schema at version 5, so startup can go on.
  EXPECT_EQ(locked->problem, "data_locked");
  EXPECT_EQ(text_for_testing(locked->db.get(), "PRAGMA user_version"), "5");

  // With the unreadable file gone, the same path and credentials open without a problem.
  fs::remove(path);
  auto opened = open_library_for_startup(path, credentials);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(opened->problem);
  ASSERT_EQ(exec_for_testing(opened->db.get(),
                             "INSERT INTO scripts (user_id, title, body, created_at, updated_at) "
                             "VALUES ('local', 'Old', 'kept text', 1, 2)"),
            SQLITE_OK);

  fs::path home = folder.path() / "home";
  auto documents = DocumentsState::load(folder.path(), default_documents_dir(home), {});
  platform::FakeTrash trash(folder.path() / "trash");
  LibraryStore store{std::move(opened->db), std::nullopt, &trash};
  prepare_documents_for_startup(*documents, store);
  EXPECT_EQ(store.documents_dir, home / "Velmora" / "Quilex");
  // The file takes the row's title as its name, and the text is compared without its front matter.
  EXPECT_EQ(read_front_matter(read_file(home / "Velmora" / "Quilex" / "Old.md")).body, "kept text");
}

TEST(LibraryStartupTest, LeftoversOfKilledSavesLeaveTheDocumentsFolder) {
  TempFolder folder;
  platform::FakeCredentialStore credentials;
  auto opened = open_library_for_startup(folder.path() / "velmora.sqlite", credentials);
  ASSERT_TRUE(opened);
  fs::path home = folder.path() / "home";
  const fs::path docs = home / "Velmora" / "Quilex";
  fs::create_directories(docs);
  write_file(docs / "Talk.md", "kept");
  write_file(docs / "Talk.md.0a1b2c3d4e5f.saving", "half");
  write_file(docs / "Notes.txt.0a1b2c3d4e5f.saving", "not ours");
  auto documents = DocumentsState::load(folder.path(), default_documents_dir(home), {});
  // There is no trash here, so the leftover is deleted outright. Only the one beside a .md file
  // goes.
  LibraryStore store{std::move(opened->db), std::nullopt, nullptr};
  prepare_documents_for_startup(*documents, store);
  EXPECT_FALSE(fs::exists(docs / "Talk.md.0a1b2c3d4e5f.saving"));
  EXPECT_EQ(read_file(docs / "Talk.md"), "kept");
  EXPECT_EQ(read_file(docs / "Notes.txt.0a1b2c3d4e5f.saving"), "not ours");
}

}  // namespace
}  // namespace vq::app
