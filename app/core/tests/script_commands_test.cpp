#include "vq/app_core/script_commands.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/stat.h>

#include <limits>
#include <map>
#include <set>

#include "library_fixture.h"
#include "vq/app_core/profile_store.h"
#include "vq/app_core/rehearsal_store.h"
#include "vq/app_core/script_ops.h"
#include "vq/core/documents.h"
#include "vq/core/encoding.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's figure (GCC installs no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using namespace vq::app::testing;
using nlohmann::ordered_json;

class ScriptCommandsTest : public LibraryFixture {
 protected:
  int64_t create(const std::string& title, const std::string& body) {
    auto id = call(script_create, "script_create", ordered_json{{"title", title}, {"body", body}}.dump());
    EXPECT_TRUE(id) << id.error().message;
    return id ? id->get<int64_t>() : -1;
  }
  ordered_json list(const std::string& query = "") {
    auto r = call(scripts_list, "scripts_list", ordered_json{{"query", query}}.dump());
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : ordered_json();
  }
  ordered_json get(int64_t id) {
    auto r = call(script_get, "script_get", ordered_json{{"id", id}}.dump());
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : ordered_json();
  }
  CommandResult update(int64_t id, const std::string& title, const std::string& body,
                       std::optional<std::string> base) {
    ordered_json args{{"id", id}, {"title", title}, {"body", body}};
    if (base) args["base"] = *base;
    return call(script_update, "script_update", args.dump());
  }
  std::vector<std::string> file_names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(docs_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Replaces `from` by `to` (same size) and gives the file back its modification time.
  void rewrite_in_place(const std::string& name, const std::string& from, const std::string& to) const {
    struct stat st {};
    ASSERT_EQ(::stat((docs_ / name).c_str(), &st), 0);
    std::string text = doc(name);
    text.replace(text.find(from), from.size(), to);
    put(name, text);
    timespec times[2] = {st.st_mtim, st.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, (docs_ / name).c_str(), times, 0), 0);
  }
  // What the search cache answers for `name` as the folder holds it now, without reading it; none
  // when it would read the file.
  std::optional<bool> cached_answer(const std::string& name, std::string_view needle) {
    struct stat st {};
    if (::lstat((docs_ / name).c_str(), &st) != 0) return std::nullopt;
    const ScriptSearchCache::Key key = file_stamp(st);
    auto store = library_->store().lock();
    if (!store) return std::nullopt;
    const ScriptSearchCache::Ask ask{&name, &key};
    return (*store)->search.cached_all({&ask, 1}, needle)[0];
  }
  void set_mtime(const std::string& name, int64_t seconds) const {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ::utimensat(AT_FDCWD, (docs_ / name).c_str(), times, 0);
  }
};

TEST_F(ScriptCommandsTest, EveryCommandNeedsASignedInUserButSections) {
  ASSERT_TRUE(library_->set_user(std::nullopt));
  struct Row {
    std::function<CommandResult(Library&, const CommandArgs&)> command;
    const char* name;
    std::string args;
    std::string failure;
  };
  const std::vector<Row> rows = {
      {scripts_list, "scripts_list", R"({"query":""})", "sign_in_required"},
      {script_get, "script_get", R"({"id":1})", "sign_in_required"},
      {script_create, "script_create", R"({"title":"t","body":""})", "sign_in_required"},
      {script_update, "script_update", R"({"id":1,"title":"t","body":""})", "sign_in_required"},
      {script_update, "script_update",
       ordered_json{{"id", 1}, {"title", "t"}, {"body", ""}, {"base", std::string(65, 'a')}}.dump(),
       "invalid version"},
      {script_delete, "script_delete", R"({"id":1})", "sign_in_required"},
      {script_set_lang, "script_set_lang", R"({"id":1,"lang":"es"})", "sign_in_required"},
      {script_set_lang, "script_set_lang", R"({"id":1,"lang":"fr"})",
       "invalid args `lang` for command `script_set_lang`: unknown variant `fr`, expected `es` or `en`"},
      {recognition_lang, "recognition_lang", R"({"interfaceLocale":"es"})", "sign_in_required"},
      {recognition_lang, "recognition_lang", ordered_json{{"interfaceLocale", std::string(36, 'e')}}.dump(),
       "locale too long"},
      {script_duplicate, "script_duplicate", R"({"id":1,"prefix":"Copy of"})", "sign_in_required"},
      {script_get, "script_get", R"({"id":"1"})",
       "invalid args `id` for command `script_get`: invalid type: string \"1\", expected i64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " " + row.args);
    EXPECT_EQ(failure(row.command, row.name, row.args), row.failure);
  }
  EXPECT_TRUE(fs::is_empty(docs_));
  EXPECT_TRUE(call([](Library&, const CommandArgs& a) { return script_sections(a); }, "script_sections",
                   R"({"body":"# A"})"));
}

TEST_F(ScriptCommandsTest, CreateGetAndSaveAgainstTheBaseVersion) {
  int64_t id = create("  Talk  ", "Hello , world \u2014 42");
  EXPECT_EQ(file_names(), std::vector<std::string>{"Talk.md"});
  Document written = read_front_matter(doc("Talk.md"));
  ASSERT_TRUE(written.front_matter);
  EXPECT_EQ(written.front_matter->title, "Talk");
  EXPECT_EQ(written.front_matter->app, "quilex");
  EXPECT_EQ(written.front_matter->created, 1900000000);
  EXPECT_EQ(written.body, "Hello , world \u2014 42");

  ordered_json summaries = list();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].dump(),
            ordered_json({{"id", id}, {"title", "Talk"}, {"updatedAt", 1900000000}, {"words", 3}}).dump());
  ordered_json script = get(id);
  EXPECT_EQ(script["version"], sha256_hex(doc("Talk.md")));
  EXPECT_EQ(script["recognitionLang"], nullptr);

  // Saving twice with the returned versions works; a stale base after an outside edit does not.
  clock_.set_wall_ms(1'900'000'100'000);
  auto first = update(id, "Talk", "v2", script["version"].get<std::string>());
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["updatedAt"], 1900000100);
  auto second = update(id, "Talk", "v2", (*first)["version"].get<std::string>());
  ASSERT_TRUE(second) << second.error().message;

  std::string outside = doc("Talk.md") + "edited elsewhere";
  put("Talk.md", outside);
  EXPECT_EQ(update(id, "Talk", "mine", (*second)["version"].get<std::string>()).error().message,
            "changed_outside");
  EXPECT_EQ(doc("Talk.md"), outside);
  ASSERT_TRUE(update(id, "Talk", "mine", std::nullopt));
  EXPECT_EQ(read_front_matter(doc("Talk.md")).body, "mine");
  // The document keeps its id and creation time through saves.
  EXPECT_EQ(read_front_matter(doc("Talk.md")).front_matter->id, written.front_matter->id);
  EXPECT_EQ(read_front_matter(doc("Talk.md")).front_matter->created, 1900000000);
}

TEST_F(ScriptCommandsTest, TitlesRenameFilesWithoutReplacingOthers) {
  int64_t talk = create("Talk", "a");
  int64_t other = create("Talk", "b");
  EXPECT_EQ(file_names(), (std::vector<std::string>{"Talk (2).md", "Talk.md"}));
  // Changing only the letter case renames the file itself.
  ASSERT_TRUE(update(talk, "TALK", "a", std::nullopt));
  EXPECT_EQ(file_names(), (std::vector<std::string>{"TALK.md", "Talk (2).md"}));
  // A title whose name another file has gets the next number; the id stays.
  ASSERT_TRUE(update(other, "talk", "b", std::nullopt));
  EXPECT_EQ(file_names(), (std::vector<std::string>{"TALK.md", "talk (2).md"}));
  ASSERT_TRUE(update(other, "Keynote: 2025/03", "b", std::nullopt));
  EXPECT_EQ(file_names(), (std::vector<std::string>{"Keynote 2025 03.md", "TALK.md"}));
  EXPECT_EQ(get(other)["title"], "Keynote: 2025/03");
  EXPECT_EQ(list().size(), 2u);

  // A document deleted outside the program is written again on save.
  fs::remove(docs_ / "TALK.md");
  ASSERT_TRUE(update(talk, "Talk", "again", std::nullopt));
  EXPECT_EQ(read_front_matter(doc("Talk.md")).body, "again");
  EXPECT_EQ(get(talk)["body"], "again");
}

TEST_F(ScriptCommandsTest, ListingReconcilesTheFolder) {
  put("Notes.MD", "no front matter here");
  put("Ideas .md", "ideas");
  put(".notes.md", "hidden");
  put("notes.txt", "text");
  put("notes.mdx", "mdx");
  fs::create_directory(docs_ / "x.md");
  fs::create_symlink(docs_ / "Notes.MD", docs_ / "link.md");
  put("big.md", std::string(500'001, 'a'));
  put("same.md", "one");
  put("SAME.md", "two");
  put("   .md", "spaces");
  ordered_json first = list();
  std::set<std::string> titles;
  for (const auto& s : first) titles.insert(s["title"].get<std::string>());
  // Of two names differing only in case, the one met first is indexed.
  EXPECT_EQ(titles.erase("same") + titles.erase("SAME"), 1u) << first.dump();
  EXPECT_EQ(titles, (std::set<std::string>{"Notes", "Ideas", "Quilex"})) << first.dump();

  // A file renamed outside the program keeps its script id through its front-matter id.
  int64_t id = create("Moving", "body");
  fs::rename(docs_ / "Moving.md", docs_ / "Moved.md");
  bool found = false;
  for (const auto& s : list()) found = found || (s["id"] == id && s["title"] == "Moving");
  EXPECT_TRUE(found);
  EXPECT_EQ(get(id)["body"], "body");

  // A changed file is read again; a vanished one leaves the index.
  put("Notes.MD", "now with more words here");
  set_mtime("Notes.MD", 1'800'000'000);
  int64_t words = -1;
  for (const auto& s : list("now with")) words = s["words"].get<int64_t>();
  EXPECT_EQ(words, 5);
  fs::remove(docs_ / "Ideas .md");
  for (const auto& s : list()) EXPECT_NE(s["title"], "Ideas");

  // Search covers titles and bodies, lower-cased; 200 characters are allowed, 201 are not.
  EXPECT_EQ(list("MOVING").size(), 1u);
  EXPECT_EQ(list("   ").size(), list().size());
  EXPECT_EQ(list(std::string(200, 'x')).size(), 0u);
  EXPECT_EQ(failure(scripts_list, "scripts_list", ordered_json{{"query", std::string(201, 'x')}}.dump()),
            "search too long");
}

// Enough files that they are read in parallel: each row still gets its own file's title and words.
TEST_F(ScriptCommandsTest, ManyFilesEachIndexUnderTheirOwnRow) {
  auto words_of = [](size_t n) {
    std::string body;
    for (size_t w = 0; w < n; ++w) body += "w ";
    return body;
  };
  auto by_title = [this] {
    std::map<std::string, std::pair<int64_t, int64_t>> out;  // title -> id, words
    for (const auto& s : list()) out[s["title"]] = {s["id"].get<int64_t>(), s["words"].get<int64_t>()};
    return out;
  };
  for (size_t i = 0; i < 80; ++i) put(fmt::format("Doc {}.md", i), words_of(i + 1));
  auto first = by_title();
  ASSERT_EQ(first.size(), 80u);
  for (size_t i = 0; i < 80; ++i) EXPECT_EQ(first[fmt::format("Doc {}", i)].second, int64_t(i + 1)) << i;

  // Half of them change and as many are new: changed ones keep their ids.
  for (size_t i = 0; i < 80; i += 2) {
    put(fmt::format("Doc {}.md", i), words_of(2 * (i + 1)));
    set_mtime(fmt::format("Doc {}.md", i), 1'800'000'000);
  }
  for (size_t i = 80; i < 120; ++i) put(fmt::format("Doc {}.md", i), words_of(i + 1));
  auto second = by_title();
  ASSERT_EQ(second.size(), 120u);
  for (size_t i = 0; i < 120; ++i) {
    auto [id, words] = second[fmt::format("Doc {}", i)];
    EXPECT_EQ(words, int64_t(i < 80 && i % 2 == 0 ? 2 * (i + 1) : i + 1)) << i;
    if (i < 80) {
      EXPECT_EQ(id, first[fmt::format("Doc {}", i)].first) << i;
    }
  }
}

// Enough bodies that a first search reads them in parallel: each answer is its own file's.
TEST_F(ScriptCommandsTest, AFirstSearchOfManyFilesFindsEachBodyItHolds) {
  for (size_t i = 0; i < 90; ++i) put(fmt::format("Doc {}.md", i), i % 3 == 0 ? "una Canción aquí" : "nada");
  put("Canción.md", "nada");  // found by its title
  ASSERT_EQ(list().size(), 91u);
  for (int pass = 0; pass < 2; ++pass) {  // read, then from what was kept
    std::set<std::string> found;
    for (const auto& s : list("CANCIÓN")) found.insert(s["title"].get<std::string>());
    std::set<std::string> expected{"Canción"};
    for (size_t i = 0; i < 90; i += 3) expected.insert(fmt::format("Doc {}", i));
    EXPECT_EQ(found, expected) << pass;
  }
}

TEST_F(ScriptCommandsTest, UnchangedFilesAreNotReadAgain) {
  create("Talk", "body");
  list();
  // Same size and modification time: the listing trusts the row and does not open the file.
  struct stat st {};
  ASSERT_EQ(::stat((docs_ / "Talk.md").c_str(), &st), 0);
  std::string text = doc("Talk.md");
  text.replace(text.find("\"Talk\""), 6, "\"Tolk\"");
  put("Talk.md", text);
  timespec times[2] = {st.st_mtim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (docs_ / "Talk.md").c_str(), times, 0), 0);
  EXPECT_EQ(list()[0]["title"], "Talk");
  set_mtime("Talk.md", st.st_mtim.tv_sec + 5);
  EXPECT_EQ(list()[0]["title"], "Tolk");
}

TEST_F(ScriptCommandsTest, SearchesKeepUnchangedBodiesAndReadChangedOnes) {
  create("Talk", "Hello world");
  create("Other", "nothing here");
  EXPECT_EQ(list("WORLD").size(), 1u);
  // Unchanged: the search answers from what it kept, and keeps it.
  EXPECT_EQ(list("world").size(), 1u);
  EXPECT_EQ(cached_answer("Talk.md", "world"), std::optional<bool>(true));
  // Another modification time: the file is read again.
  struct stat st {};
  ASSERT_EQ(::stat((docs_ / "Talk.md").c_str(), &st), 0);
  put("Talk.md", doc("Talk.md").replace(doc("Talk.md").find("world"), 5, "wxrld"));
  set_mtime("Talk.md", st.st_mtim.tv_sec + 5);
  EXPECT_EQ(list("wxrld").size(), 1u);
  EXPECT_EQ(list("world").size(), 0u);
  // A vanished file's body is let go.
  fs::remove(docs_ / "Talk.md");
  EXPECT_EQ(list("nothing").size(), 1u);
  auto store = library_->store().lock();
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->search.size(), 1u);
}

// A rewrite that keeps the file's size and modification time is still another version: a search
// reads it again rather than answer from the body it kept, whether the file now says something
// else, can no longer be read, or is another file put in its place.
TEST_F(ScriptCommandsTest, ASearchSeesARewriteThatKeepsSizeAndModificationTime) {
  struct Case {
    const char* what;
    std::function<void()> change;
    size_t found_before;  // of "world"
    size_t found_after;   // of "wxrld"
  };
  const Case cases[] = {
      {"rewritten in place", [this] { rewrite_in_place("Talk.md", "world", "wxrld"); }, 0, 1},
      {"no longer UTF-8", [this] { rewrite_in_place("Talk.md", "wo", "\xff\xfe"); }, 0, 0},
      {"another file renamed over it",
       [this] {
         struct stat st {};
         ASSERT_EQ(::stat((docs_ / "Talk.md").c_str(), &st), 0);
         std::string text = doc("Talk.md");
         put("Other.tmp", text.replace(text.find("world"), 5, "wxrld"));
         timespec times[2] = {st.st_mtim, st.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, (docs_ / "Other.tmp").c_str(), times, 0), 0);
         fs::rename(docs_ / "Other.tmp", docs_ / "Talk.md");
       },
       0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    create("Talk", "Hello world");
    ASSERT_EQ(list("world").size(), 1u);
    c.change();
    EXPECT_EQ(list("world").size(), c.found_before);
    EXPECT_EQ(list("wxrld").size(), c.found_after);
    fs::remove(docs_ / "Talk.md");
    list();
  }
}

// The listing answers first and folds what it read afterwards: a first search after it opens no
// file, the cache answering for the version the folder holds.
TEST_F(ScriptCommandsTest, AListingFillsWhatTheFirstSearchAnswersFrom) {
  for (size_t i = 0; i < 40; ++i) put(fmt::format("Talk {}.md", i), i == 7 ? "Hello world" : "Hello");
  ASSERT_EQ(list().size(), 40u);
  {
    auto store = library_->store().lock();
    ASSERT_TRUE(store);
    (*store)->search.wait_prepared();
    EXPECT_EQ((*store)->search.size(), 40u);
  }
  for (size_t i = 0; i < 40; ++i)
    EXPECT_EQ(cached_answer(fmt::format("Talk {}.md", i), "world"), std::optional<bool>(i == 7)) << i;
  EXPECT_EQ(list("world").size(), 1u);
}

// Beyond what the cache can hold as bodies, the listing keeps filters: a first search after it
// still finds every file answered for.
TEST_F(ScriptCommandsTest, AListingOfMoreThanFitsKeepsEveryFileForSearch) {
  const std::string body = std::string(kScriptBodyMaxBytes - 1000, 'a') + " needle";
  const size_t files = kSearchCacheMaxBytes / body.size() + 4;
  for (size_t i = 0; i < files; ++i) put("Talk " + std::to_string(i) + ".md", body);
  ASSERT_EQ(list().size(), files);
  auto store = library_->store().lock();
  ASSERT_TRUE(store);
  (*store)->search.wait_prepared();
  EXPECT_EQ((*store)->search.size(), files);
  EXPECT_LE((*store)->search.held_bytes(), kSearchCacheMaxBytes);
}

// A file the index can no longer read holds nothing for a search, whatever was kept of it before.
TEST_F(ScriptCommandsTest, AFileThatNoLongerReadsIsAnEmptyBodyForASearch) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"over the size limit", std::string("world ") + std::string(500'001, 'a')},
      {"not UTF-8", "world \xff\xfe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    create("Talk", "Hello world");
    ASSERT_EQ(list("world").size(), 1u);
    put("Talk.md", c.text);
    set_mtime("Talk.md", 1'800'000'000);
    EXPECT_EQ(list("world").size(), 0u);
    EXPECT_EQ(list("world").size(), 0u);  // and again, once the failed read let the entry go
    fs::remove(docs_ / "Talk.md");
    list();
  }
}

// A save of the same size in the same millisecond is another version of the file: a search does not
// answer from the body it kept of the file before.
TEST_F(ScriptCommandsTest, ASameSizeRewriteInTheSameMillisecondIsSearchedAgain) {
  int64_t id = create("Talk", "Hello world");
  ASSERT_EQ(list("world").size(), 1u);
  std::string before =
      text_for_testing(db(), fmt::format("SELECT file_mtime FROM scripts WHERE id = {}", id));
  struct stat st {};
  ASSERT_EQ(::stat((docs_ / "Talk.md").c_str(), &st), 0);
  auto saved = update(id, "Talk", "Hello wxrld", get(id)["version"].get<std::string>());
  ASSERT_TRUE(saved) << saved.error().message;
  // As if the save had landed in the millisecond of the file before it.
  timespec times[2] = {st.st_mtim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (docs_ / "Talk.md").c_str(), times, 0), 0);
  ASSERT_EQ(
      exec_for_testing(db(), fmt::format("UPDATE scripts SET file_mtime = {} WHERE id = {}", before, id)),
      SQLITE_OK);
  EXPECT_EQ(list("wxrld").size(), 1u);
  EXPECT_EQ(list("world").size(), 0u);
}

// A script still held in the database counts its words as a file's are counted: the pieces between
// white space that hold a letter or digit (a circled letter is alphabetic; a dash or a mark alone is not).
TEST_F(ScriptCommandsTest, AScriptNotYetMovedCountsItsWordsAsAFileDoes) {
  ASSERT_EQ(exec_for_testing(db(),
                             "INSERT INTO scripts (id, user_id, title, body, created_at, updated_at) VALUES "
                             "(1, 'u', 'Held', 'uno \u2014 dos !  \u24b6\n\u24b7', 1, 5)"),
            SQLITE_OK);
  ordered_json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["words"], 4);
}

// Newest updated_at first, then the highest id, over signs, byte boundaries and equal times.
TEST_F(ScriptCommandsTest, AListingIsNewestFirstThenHighestId) {
  const std::vector<std::pair<int64_t, int64_t>> rows = {
      // id, updated_at
      {1, 5},
      {2, 5},
      {300, 5},
      {44, 5},
      {5, -1},
      {6, 0},
      {7, 1LL << 40},
      {8, (1LL << 40) + 1},
      {9, std::numeric_limits<int64_t>::min()},
      {10, std::numeric_limits<int64_t>::max()},
      {11, 256},
      {12, 255},
      {13, -256},
      {70000, 255},
  };
  for (auto [id, updated_at] : rows) {
    ASSERT_EQ(exec_for_testing(db(), fmt::format("INSERT INTO scripts (id, user_id, title, body, created_at, "
                                                 "updated_at) VALUES ({}, 'u', 'Held', 'x', 1, {})",
                                                 id, updated_at)),
              SQLITE_OK);
  }
  int64_t file_id = create("Talk", "body");  // updated now, 1,900,000,000
  std::vector<int64_t> ids;
  for (const auto& s : list()) ids.push_back(s["id"].get<int64_t>());
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 8, 7, file_id, 11, 70000, 12, 300, 44, 2, 1, 6, 5, 13, 9}));
}

// What the heap holds, mapped blocks included; under the address sanitizer malloc's own figures
// leave out every allocation, so its allocator is asked.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

const ScriptSearchCache::Key kStamp{1, 2, 3, 4, 5};
const ScriptSearchCache::Key kOtherStamp{1, 2, 4, 4, 5};  // the same file after a change of status

// The cache's answer for one file.
std::optional<bool> cached(ScriptSearchCache& cache, const std::string& name,
                           const ScriptSearchCache::Key& key, std::string_view needle) {
  const ScriptSearchCache::Ask ask{&name, &key};
  return cache.cached_all({&ask, 1}, needle)[0];
}

TEST(ScriptSearchCacheTest, KeepsBodiesWithinItsBoundAndFiltersBeyond) {
  const std::string body = std::string(1u << 20, 'a') + " needle";
  const size_t heap_before = heap_in_use();
  ScriptSearchCache cache;
  cache.use_folder("/docs");
  const size_t files = kSearchCacheMaxBytes / body.size() + 8;
  size_t bodies = 0;
  for (size_t i = 0; i < files; ++i) {
    BodyRoom room(cache.body_room(files - i));
    auto folded = ScriptSearchCache::fold("f" + std::to_string(i), body, room);
    bodies += folded.filter ? 0 : 1;
    cache.keep("f" + std::to_string(i), kStamp, std::move(folded));
    ASSERT_LE(cache.held_bytes(), kSearchCacheMaxBytes) << i;
  }
  EXPECT_EQ(cache.size(), files);
  EXPECT_GT(bodies, 0u);
  EXPECT_LT(bodies, files);
  // The bound holds for what the cache really holds: a filter entry keeps no body (each of them
  // kept its whole megabyte before).
  const size_t heap_after = heap_in_use();
  EXPECT_LE(heap_after - std::min(heap_after, heap_before), kSearchCacheMaxBytes + (1u << 20));
  for (size_t i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(cached(cache, name, kStamp, "zz"), std::optional<bool>(false)) << i;
    // A body answers; a filter that cannot rule the needle out sends the caller to the file.
    EXPECT_EQ(cached(cache, name, kStamp, "needle"), i < bodies ? std::optional<bool>(true) : std::nullopt)
        << i;
    EXPECT_EQ(cached(cache, name, kOtherStamp, "zz"), std::nullopt) << i;
  }
  cache.keep_only({});
  EXPECT_EQ(cache.held_bytes(), 0u);
}

TEST(ScriptSearchCacheTest, ManyMegabytesOfBodiesAnswerEachAskInOrder) {
  // Over 4 MB of bodies, scanned on several threads: each answer belongs to its own ask, however
  // the bodies' sizes split them between threads.
  struct Layout {
    const char* name;
    size_t long_at;  // the one body of 3 MB, or none
  };
  constexpr size_t kFiles = 64;
  // All but two hold the needle, so a body left out of every thread's share answers wrongly
  // wherever the shares are cut.
  auto holds_needle = [](size_t i) { return i != 5 && i != 40; };
  for (const Layout& layout : {Layout{"alike", kFiles}, Layout{"long first", 0},
                               Layout{"long last", kFiles - 1}, Layout{"long inside", 21}}) {
    SCOPED_TRACE(layout.name);
    ScriptSearchCache cache;
    cache.use_folder("/docs");
    std::vector<std::string> names;
    std::vector<ScriptSearchCache::Key> keys(kFiles + 1, kStamp);
    for (size_t i = 0; i < kFiles; ++i) {
      names.push_back("f" + std::to_string(i));
      BodyRoom room(cache.body_room(kFiles - i));
      const bool holds = holds_needle(i);
      const size_t size = i == layout.long_at ? 3'000'000 : 100'000 - 500 * (i % 5);
      cache.keep(
          names.back(), keys[i],
          ScriptSearchCache::fold(names.back(), std::string(size, 'a') + (holds ? "needle" : ""), room));
    }
    names.push_back("never kept");
    std::vector<ScriptSearchCache::Ask> asks;
    for (size_t i = 0; i <= kFiles; ++i) asks.push_back({&names[i], &keys[i]});
    const ScriptSearchCache::Key changed = kOtherStamp;
    asks.push_back({&names[3], &changed});
    auto answers = cache.cached_all(asks, "needle");
    ASSERT_EQ(answers.size(), asks.size());
    for (size_t i = 0; i < kFiles; ++i) EXPECT_EQ(answers[i], std::optional<bool>(holds_needle(i))) << i;
    EXPECT_EQ(answers[kFiles], std::nullopt);
    EXPECT_EQ(answers[kFiles + 1], std::nullopt);
  }
}

TEST(NgramFilterTest, NeverRulesOutWhatTheTextHolds) {
  const std::string text = "hola, canci\u00f3n del p\u00fablico 42";
  const NgramFilter filter(text);
  for (size_t from = 0; from < text.size(); ++from) {
    for (size_t n = 1; from + n <= text.size(); ++n) EXPECT_TRUE(filter.may_contain(text.substr(from, n)));
  }
  for (const char* absent : {"z", "xy", "hola mundo", "canciones", "\u00e9"}) {
    SCOPED_TRACE(absent);
    EXPECT_FALSE(filter.may_contain(absent));
  }
}

TEST_F(ScriptCommandsTest, ACaseTwinNeverTakesOverAnIndexedFile) {
  int64_t id = create("Victim", "the real text");
  list();
  // Several spellings, so that some come before the indexed file in directory order.
  for (const char* twin : {"VICTIM.md", "victim.md", "vICTIM.md", "ViCtIm.md", "VIctim.md", "victiM.md",
                           "VICTIm.md", "vIctim.md"})
    put(twin, "---\ntitle: \"Intruder\"\n---\nplanted text");
  ordered_json listed = list();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["id"], id);
  EXPECT_EQ(listed[0]["title"], "Victim");
  EXPECT_EQ(get(id)["body"], "the real text");
}

// Two rows whose names fold alike (the index's NOCASE takes only ASCII letters): the spelling either
// names is the one kept, though only the later row takes part in the pass.
TEST_F(ScriptCommandsTest, ASpellingOfAnyRowIsKeptOverItsTwins) {
  put("\u00e9t\u00e9.md", "alpha");
  for (const char* twin : {"\u00c9t\u00e9.md", "\u00c9t\u00c9.md", "\u00e9T\u00e9.md", "\u00c9T\u00e9.md",
                           "\u00e9T\u00c9.md", "\u00e9t\u00c9.md"})
    put(twin, "---\ntitle: \"Intruder\"\n---\nplanted text");
  struct stat st {};
  ASSERT_EQ(::stat((docs_ / "\u00e9t\u00e9.md").c_str(), &st), 0);
  const int64_t mtime_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  // The later row in the listing order names no file of the folder, but matches été.md's metadata.
  ASSERT_EQ(
      exec_for_testing(db(), fmt::format("INSERT INTO scripts (id, user_id, title, body, created_at, "
                                         "updated_at, file, file_size, file_mtime) VALUES "
                                         "(1, 'local', 'Earlier', '', 1, 2000, '\u00e9t\u00e9.md', 1, 1), "
                                         "(2, 'local', 'Later', '', 1, 1000, '\u00c9T\u00c9.md', {}, {})",
                                         st.st_size, mtime_ms)),
      SQLITE_OK);
  std::map<int64_t, std::string> titles;
  for (const auto& s : list()) titles[s["id"].get<int64_t>()] = s["title"];
  EXPECT_EQ(titles, (std::map<int64_t, std::string>{{1, "Earlier"}, {2, "Later"}}));
}

TEST_F(ScriptCommandsTest, ACreateWhoseRowIsRefusedLeavesNoFile) {
  int64_t gone = create("Talk", "old text");
  // The file went outside the program; its row stays until the next listing, and it names the
  // file the new script would take in another letter case.
  fs::remove(docs_ / "Talk.md");
  auto refused = call(script_create, "script_create", R"({"title":"talk","body":"new text"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(file_names(), std::vector<std::string>{});
  EXPECT_EQ(list(), ordered_json::array());
  EXPECT_EQ(failure(script_get, "script_get", ordered_json{{"id", gone}}.dump()), "script not found");
}

TEST_F(ScriptCommandsTest, DeleteMovesTheFileToTheTrash) {
  int64_t id = create("Talk", "a");
  ASSERT_TRUE(call(script_delete, "script_delete", ordered_json{{"id", id}}.dump()));
  EXPECT_FALSE(fs::exists(docs_ / "Talk.md"));
  ASSERT_EQ(trash_.calls().size(), 1u);
  EXPECT_EQ(trash_.calls()[0], docs_ / "Talk.md");
  EXPECT_EQ(read_front_matter(read_file(folder_.path() / "trash" / "1-Talk.md")).body, "a");
  EXPECT_EQ(failure(script_get, "script_get", ordered_json{{"id", id}}.dump()), "script not found");

  // A trash that refuses keeps both the file and the row.
  int64_t kept = create("Kept", "b");
  trash_.fail_from_call(2);
  EXPECT_EQ(failure(script_delete, "script_delete", ordered_json{{"id", kept}}.dump()),
            "documents_unavailable");
  EXPECT_TRUE(fs::exists(docs_ / "Kept.md"));
  EXPECT_EQ(get(kept)["title"], "Kept");

  // A file already gone only loses its row.
  fs::remove(docs_ / "Kept.md");
  EXPECT_TRUE(call(script_delete, "script_delete", ordered_json{{"id", kept}}.dump()));
  EXPECT_EQ(failure(script_delete, "script_delete", ordered_json{{"id", kept}}.dump()), "script not found");
}

TEST_F(ScriptCommandsTest, SectionsAndLanguages) {
  auto sections = call([](Library&, const CommandArgs& a) { return script_sections(a); }, "script_sections",
                       ordered_json{{"body", "# One\r\nplain\n## sub\n#  Two  \n# \n#x"}}.dump());
  ASSERT_TRUE(sections);
  EXPECT_EQ(sections->dump(), R"([{"title":"One","line":0},{"title":"Two","line":3}])");

  put("Plain.md", "no block");
  list();
  int64_t id = list()[0]["id"].get<int64_t>();
  std::string before = get(id)["version"].get<std::string>();
  auto version = call(script_set_lang, "script_set_lang",
                      ordered_json{{"id", id}, {"lang", "en"}, {"base", before}}.dump());
  ASSERT_TRUE(version) << version.error().message;
  EXPECT_EQ(doc("Plain.md"), "---\nvelmora: 1\ntitle: \"Plain\"\nlang: en\n---\nno block");
  EXPECT_EQ(get(id)["recognitionLang"], "en");
  EXPECT_EQ(failure(script_set_lang, "script_set_lang",
                    ordered_json{{"id", id}, {"lang", nullptr}, {"base", before}}.dump()),
            "changed_outside");

  struct Row {
    std::string args;
    std::string lang;
  };
  for (const Row& row :
       {Row{R"({"interfaceLocale":" ES-mx "})", "es"}, Row{R"({"interfaceLocale":"en-US"})", "en"},
        Row{R"({"interfaceLocale":"e"})", "en"}, Row{R"({"interfaceLocale":"es"})", "es"},
        Row{ordered_json{{"scriptId", id}, {"interfaceLocale", "es"}}.dump(), "en"}}) {
    SCOPED_TRACE(row.args);
    auto lang = call(recognition_lang, "recognition_lang", row.args);
    ASSERT_TRUE(lang) << lang.error().message;
    EXPECT_EQ(*lang, row.lang);
  }
  // The active profile's language comes before the locale.
  ProfileData english = default_profiles()[0];
  english.recognition_lang = RecognitionLang::kEn;
  auto profile = create_profile(db(), "user-1", "P", english, clock_);
  ASSERT_TRUE(profile) << profile.error().message;
  ASSERT_EQ(
      exec_for_testing(db(), fmt::format("INSERT INTO prefs VALUES ('user-1', "
                                         "'{{\"locale\":\"es\",\"theme\":\"system\",\"activeProfile\":{}}}')",
                                         *profile)),
      SQLITE_OK);
  EXPECT_EQ(*call(recognition_lang, "recognition_lang", R"({"interfaceLocale":"es"})"), "en");
  // The preferences and the profile are read even when the script names its language: their
  // failures are the answer.
  std::string with_script = ordered_json{{"scriptId", id}, {"interfaceLocale", "es"}}.dump();
  struct Broken {
    const char* prefs;
    const char* failure;
  };
  for (const Broken& b :
       {Broken{R"({"locale":"es","theme":"system","activeProfile":9999})", "profile not found"},
        Broken{R"({"activeProfile":7})", "stored preferences are invalid"}}) {
    SCOPED_TRACE(b.prefs);
    ASSERT_EQ(exec_for_testing(db(), fmt::format("UPDATE prefs SET data = '{}'", b.prefs)), SQLITE_OK);
    EXPECT_EQ(failure(recognition_lang, "recognition_lang", R"({"interfaceLocale":"es"})"), b.failure);
    EXPECT_EQ(failure(recognition_lang, "recognition_lang", with_script), b.failure);
  }
}

TEST_F(ScriptCommandsTest, DuplicateKeepsTheSourceTitleWhenThePrefixMakesItTooLong) {
  int64_t id = create(std::string(115, 't'), "body");
  auto copy =
      call(script_duplicate, "script_duplicate", ordered_json{{"id", id}, {"prefix", " Copy of "}}.dump());
  ASSERT_TRUE(copy);
  EXPECT_EQ(get(copy->get<int64_t>())["title"], std::string(115, 't'));
  int64_t short_id = create("Talk", "x");
  auto short_copy = call(script_duplicate, "script_duplicate",
                         ordered_json{{"id", short_id}, {"prefix", "Copy of"}}.dump());
  EXPECT_EQ(get(short_copy->get<int64_t>())["title"], "Copy of Talk");
}

TEST_F(ScriptCommandsTest, DatabaseHeldScriptsBecomeFiles) {
  ASSERT_EQ(
      exec_for_testing(
          db(),
          "INSERT INTO scripts (id, user_id, title, body, created_at, updated_at, recognition_lang) VALUES "
          "(1, 'u', 'Same', 'newer body', 1, 30, 'es'),"
          "(2, 'u', 'Same', 'older body', 1, 20, NULL),"
          "(3, 'u', 'Caps', 'kept', 1, 10, 'ES'),"
          "(4, 'u', 'Table', 'saved later', 1, 5, NULL)"),
      SQLITE_OK);
  EXPECT_EQ(get(4)["version"], "table");
  auto saved = update(4, "Table", "saved later", "table");
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ((*saved)["version"], sha256_hex(doc("Table.md")));

  auto moved = library_->store().with([](LibraryStore& store) { return move_scripts_to_files(store); });
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, 2);
  EXPECT_EQ(read_front_matter(doc("Same.md")).body, "newer body");
  EXPECT_EQ(read_front_matter(doc("Same.md")).front_matter->lang, "es");
  EXPECT_EQ(read_front_matter(doc("Same (2).md")).body, "older body");
  EXPECT_EQ(
      text_for_testing(db(), "SELECT count(*) FROM scripts WHERE body = '' AND recognition_lang IS NULL"),
      "3");
  EXPECT_EQ(text_for_testing(db(), "SELECT body || recognition_lang FROM scripts WHERE id = 3"), "keptES");
  EXPECT_FALSE(fs::exists(docs_ / "Caps.md"));
  // The moved rows hold the file's time in whole seconds.
  struct stat st {};
  ASSERT_EQ(::stat((docs_ / "Same.md").c_str(), &st), 0);
  EXPECT_EQ(text_for_testing(db(), "SELECT file_mtime FROM scripts WHERE id = 1"),
            std::to_string(st.st_mtime));
  EXPECT_EQ(get(1)["body"], "newer body");
  // The next listing reads the file again and keeps its row.
  list();
  EXPECT_EQ(get(1)["body"], "newer body");
}

TEST_F(ScriptCommandsTest, PoisonedStoreLockIsReported) {
  library_->store().poison_for_testing();
  EXPECT_EQ(failure(scripts_list, "scripts_list", R"({"query":""})"),
            "poisoned lock: another task failed inside");
  EXPECT_EQ(update(1, "t", "b", std::nullopt).error().message, "poisoned lock: another task failed inside");
}

// Ids of deleted rows come back in a table without AUTOINCREMENT: a script made after a delete, or
// a file indexed after another left the folder, must not take an id that rehearsals still name.
TEST_F(ScriptCommandsTest, ANewScriptNeverShowsADeletedScriptsReadings) {
  const ScriptLink talk{create("Talk", "one two"), std::string(64, 'a')};
  ASSERT_TRUE(save_rehearsal(db(), "user-1", {"one", "two"}, {}, 5, talk, clock_));
  ASSERT_EQ(failure(script_delete, "script_delete", ordered_json{{"id", talk.script_id}}.dump()), "ok");
  const int64_t fresh = create("Fresh", "three");
  EXPECT_NE(fresh, talk.script_id);
  EXPECT_TRUE(script_rehearsal_ids(db(), "user-1", fresh)->empty());
  auto counts = rehearsal_counts(db(), "user-1");
  ASSERT_TRUE(counts);
  for (const auto& count : *counts) EXPECT_NE(count.script_id, fresh);

  // The same through the index: the file goes from outside, another comes.
  const ScriptLink outside{fresh, std::string(64, 'b')};
  ASSERT_TRUE(save_rehearsal(db(), "user-1", {"three"}, {}, 5, outside, clock_));
  fs::remove(docs_ / "Fresh.md");
  list();
  put("Newcomer.md", "four");
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  const int64_t newcomer = rows[0]["id"].get<int64_t>();
  EXPECT_NE(newcomer, fresh);
  EXPECT_TRUE(script_rehearsal_ids(db(), "user-1", newcomer)->empty());
}

// A running reading stores its rehearsal only when it ends: while it holds its script's id, neither
// a create nor the index gives that id to a new script, though no rehearsal names it yet.
TEST_F(ScriptCommandsTest, AnIdThatARunningReadingHoldsGoesToNoNewScript) {
  auto holds = (*library_->store().lock())->held_script_ids;
  const int64_t talk = create("Talk", "one two");
  const ScriptIdHold talk_held = holds->hold(talk);
  ASSERT_EQ(failure(script_delete, "script_delete", ordered_json{{"id", talk}}.dump()), "ok");
  const int64_t fresh = create("Fresh", "three");
  EXPECT_GT(fresh, talk);

  const ScriptIdHold fresh_held = holds->hold(fresh);
  fs::remove(docs_ / "Fresh.md");
  list();
  put("Newcomer.md", "four");
  auto rows = list();
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  EXPECT_GT(rows[0]["id"].get<int64_t>(), fresh);
}

// A kill between a moved script's file and its row: the next run takes that file (found by the id
// the row took first) instead of writing a second one, and a stop ends the run between files.
TEST_F(ScriptCommandsTest, MovingScriptsIntoFilesAfterAKillLeavesOneFilePerScript) {
  ASSERT_EQ(exec_for_testing(
                db(),
                "INSERT INTO scripts (id, user_id, title, body, created_at, updated_at, doc_id) VALUES "
                "(1, 'u', 'Talk', 'moved before the kill', 1, 2, 'c0ffee00-0000-4000-8000-000000000001'),"
                "(2, 'u', 'Notes', 'not moved yet', 1, 2, NULL)"),
            SQLITE_OK);
  FrontMatter written;
  written.id = "c0ffee00-0000-4000-8000-000000000001";
  written.app = "velmora-quilex";
  written.type = "script";
  written.title = "Talk";
  written.created = 1;
  written.updated = 2;
  put("Talk.md", write_front_matter(written, "moved before the kill"));
  std::atomic<bool> stop{true};
  auto stopped =
      library_->store().with([&](LibraryStore& store) { return move_scripts_to_files(store, &stop); });
  ASSERT_TRUE(stopped && *stopped);
  EXPECT_EQ(**stopped, 0);
  stop = false;
  auto moved =
      library_->store().with([&](LibraryStore& store) { return move_scripts_to_files(store, &stop); });
  ASSERT_TRUE(moved && *moved);
  EXPECT_EQ(**moved, 2);
  EXPECT_FALSE(fs::exists(docs_ / "Talk (2).md"));
  EXPECT_EQ(text_for_testing(db(), "SELECT file FROM scripts WHERE id = 1"), "Talk.md");
  auto rows = list();
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  // Every script, once, each with its own text.
  std::multiset<std::string> titles;
  for (const auto& row : rows) titles.insert(row["title"].get<std::string>());
  EXPECT_EQ(titles, (std::multiset<std::string>{"Notes", "Talk"}));
  EXPECT_EQ(get(1)["body"], "moved before the kill");
  EXPECT_EQ(get(2)["body"], "not moved yet");
}

}  // namespace
}  // namespace vq::app
