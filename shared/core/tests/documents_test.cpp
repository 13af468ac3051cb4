/*
 * Exercises the Markdown document format from text to disk. Text splits into front matter and body
 * and is written back in one canonical form; titles become file names, made unique within a
 * folder, and stored names and file reads are checked before use. Input the reader can't interpret
 * is kept instead of reported: a bad line goes to extra, and a block without a usable key leaves
 * the whole text as body. The last tests compare the Unicode helpers with ICU reference versions,
 * which must agree on ill-formed bytes too.
 */
#include "vq/core/documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vq/core/documents_text.h"
#include "vq/core/text_rules.h"
#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq {
namespace {

namespace fs = std::filesystem;

using testing::TempFolder;
using testing::write_file;

// Starts from a default FrontMatter, so a row names just the fields its text sets and the equality
// check covers the rest.
FrontMatter fm_with(std::function<void(FrontMatter&)> f) {
  FrontMatter fm;
  f(fm);
  return fm;
}

TEST(DocumentFormatTest, ReadsBlocksAndDegradesTolerantly) {
  struct Row {
    const char* name;
    std::string text;
    std::optional<FrontMatter> front_matter;
    std::string body;
  };
  // A block counts only if some unindented line holds a key without spaces before its colon;
  // otherwise the fences stay in the body. Once it counts, an indented key sets a field too. The
  // first usable value wins: of "has space", "good" and "again", the id is "good" and the other
  // two lines go to extra in file order. A day past the month's end rolls over: 2024 has 29 days
  // in February, so the 31st becomes March 2. Hour 24 is not rolled over, and its line is kept.
  const std::vector<Row> rows = {
      {"no block", "# Talk\nHello", std::nullopt, "# Talk\nHello"},
      {"plain block", "---\nid: abc\ntitle: Talk\n---\nHello\n", fm_with([](FrontMatter& f) {
         f.id = "abc";
         f.title = "Talk";
       }),
       "Hello\n"},
      {"bom and crlf fence", "\xEF\xBB\xBF---\r\ntitle: Talk\r\n---\r\nBody\r\n",
       fm_with([](FrontMatter& f) { f.title = "Talk"; }), "Body\r\n"},
      {"empty block", "---\n---\nBody", std::nullopt, "---\n---\nBody"},
      {"line without colon", "---\njust words\n---\nBody", std::nullopt, "---\njust words\n---\nBody"},
      {"only comment and blank", "---\n# note\n\n---\nBody", std::nullopt, "---\n# note\n\n---\nBody"},
      {"space before colon", "---\nti tle: x\n---\nB", std::nullopt, "---\nti tle: x\n---\nB"},
      {"indented key sets field", "---\nid: a\n title: Indented\n---\nB", fm_with([](FrontMatter& f) {
         f.id = "a";
         f.title = "Indented";
       }),
       "B"},
      {"only indented lines", "---\n title: x\n---\nB", std::nullopt, "---\n title: x\n---\nB"},
      {"no closing fence", "---\ntitle: Talk\nBody", std::nullopt, "---\ntitle: Talk\nBody"},
      {"closing fence at end without lf", "---\ntitle: T\n---",
       fm_with([](FrontMatter& f) { f.title = "T"; }), ""},
      {"exactly three dashes", "---", std::nullopt, "---"},
      {"single quoted title", "---\ntitle: 'It''s'\n---\n", fm_with([](FrontMatter& f) { f.title = "It's"; }),
       ""},
      {"json title with escapes", "---\ntitle: \"a\\nb \\\"q\\\"\"\n---\n",
       fm_with([](FrontMatter& f) { f.title = "a\nb \"q\""; }), ""},
      {"unclosed json title is kept", "---\ntitle: \"open\nid: x\n---\n", fm_with([](FrontMatter& f) {
         f.id = "x";
         f.extra = {"title: \"open"};
       }),
       ""},
      {"lone quote is literal", "---\ntitle: '\n---\n", fm_with([](FrontMatter& f) { f.title = "'"; }), ""},
      {"duplicate and bad ids kept verbatim", "---\nid: has space\nid: good\nid: again\n---\n",
       fm_with([](FrontMatter& f) {
         f.id = "good";
         f.extra = {"id: has space", "id: again"};
       }),
       ""},
      {"versions", "---\nvelmora: +7\n---\n", fm_with([](FrontMatter& f) { f.version = 7; }), ""},
      {"version overflow kept", "---\nvelmora: 4294967296\n---\n",
       fm_with([](FrontMatter& f) { f.extra = {"velmora: 4294967296"}; }), ""},
      {"timestamps", "---\ncreated: 2024-02-31T10:00:00Z\nupdated: 2024-01-01T24:00:00Z\n---\n",
       fm_with([](FrontMatter& f) {
         f.created = 1709373600;  // 2024-03-02T10:00:00Z
         f.extra = {"updated: 2024-01-01T24:00:00Z"};
       }),
       ""},
      {"offset instead of z kept", "---\ncreated: 2024-01-01T10:00:00+01\n---\n",
       fm_with([](FrontMatter& f) { f.extra = {"created: 2024-01-01T10:00:00+01"}; }), ""},
      {"unknown keys comments and lists kept", "---\n# c\nauthor: me\n- item\n\tx\ntype: script\n---\n",
       fm_with([](FrontMatter& f) {
         f.type = "script";
         f.extra = {"# c", "author: me", "- item", "\tx"};
       }),
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Document doc = read_front_matter(row.text);
    EXPECT_EQ(doc.front_matter, row.front_matter);
    EXPECT_EQ(doc.body, row.body);
    EXPECT_EQ(read_front_matter_in_place(row.text), doc);
    if (doc.front_matter) {
      // The canonical form reads back to the same document.
      EXPECT_EQ(read_front_matter(write_front_matter(*doc.front_matter, doc.body)).front_matter->extra,
                doc.front_matter->extra);
      EXPECT_EQ(read_front_matter(write_front_matter(*doc.front_matter, doc.body)).body, doc.body);
    }
  }
}

TEST(DocumentFormatTest, WritesCanonicalBlock) {
  FrontMatter fm;
  // Zero is written as version 1, while created = 0 is a real time and still gets its line.
  fm.version = 0;
  fm.id = "x1";
  fm.app = "quilex";
  fm.type = "script";
  fm.title = "Tab\there \x01 \"q\" \\ é\x7f";
  fm.lang = "es";
  fm.created = 0;
  fm.updated = 1741370709;
  fm.extra = {"author: me"};
  // The order is fixed: velmora first, known fields next, extra lines last before the closing
  // fence. The title is quoted as a JSON string in which \x01 is escaped but é and \x7f stay raw.
  // The body keeps its CRLF.
  EXPECT_EQ(
      write_front_matter(fm, "Body\r\n"),
      "---\nvelmora: 1\nid: x1\napp: quilex\ntype: script\n"
      "title: \"Tab\\there \\u0001 \\\"q\\\" \\\\ é\x7f\"\n"
      "lang: es\ncreated: 1970-01-01T00:00:00Z\nupdated: 2025-03-07T18:05:09Z\nauthor: me\n---\nBody\r\n");
  Document back = read_front_matter(write_front_matter(fm, "Body"));
  ASSERT_TRUE(back.front_matter);
  EXPECT_EQ(back.front_matter->title, fm.title);
  EXPECT_EQ(back.front_matter->version, 1u);
  fm.version = 7;
  EXPECT_TRUE(write_front_matter(fm, "").starts_with("---\nvelmora: 7\n"));
}

TEST(DocumentFormatTest, ExtraLinesSurviveRoundTrips) {
  // A lone CR line (from "\r\r\n"), an indented line and a comment, each read back as written.
  const std::string text = "---\r\ntitle: \"T\"\r\n\r\r\n  nested: x\r\n# note\n---\nBody";
  Document first = read_front_matter(text);
  ASSERT_TRUE(first.front_matter);
  const std::vector<std::string> extra = {"\r", "  nested: x", "# note"};
  EXPECT_EQ(first.front_matter->extra, extra);
  // The lone CR is the delicate line: followed by a bare LF it would read back as the end of an
  // empty CRLF line, and extra would lose its first entry.
  Document second = read_front_matter(write_front_matter(*first.front_matter, first.body));
  ASSERT_TRUE(second.front_matter);
  EXPECT_EQ(second.front_matter->extra, extra);
  EXPECT_EQ(second.body, "Body");
  // Writing is stable after one pass, so saving an unchanged document again gives the same bytes.
  EXPECT_EQ(write_front_matter(*second.front_matter, second.body),
            write_front_matter(*first.front_matter, first.body));
}

TEST(DocumentFormatTest, SafeFileNames) {
  struct Row {
    std::string title;
    std::string stem;
  };
  // Forbidden characters and controls act as spaces, runs of spaces collapse to one, and dots and
  // spaces at the ends go. A title with nothing left becomes "Quilex", and a Windows device name
  // gets an underscore whatever its case. Ends are trimmed after the cut too: 79 letters plus ".
  // b" is cut to 80 characters, and the dot now at the end is dropped, leaving 79. The "a\x01"
  // literal is split because "b" is a hex digit and would otherwise join the escape.
  const std::vector<Row> rows = {
      {"Talk / notes: what?", "Talk notes what"},
      {"...", "Quilex"},
      {"", "Quilex"},
      {"Lpt1", "Lpt1_"},
      {"CON", "CON_"},
      {"com0", "com0"},
      {"console", "console"},
      {std::string(100, 'a'), std::string(80, 'a')},
      {std::string(79, 'a') + ". b", std::string(79, 'a')},
      {". .hidden", "hidden"},
      {"  spaced\t\ttitle \u00a0", "spaced title"},
      {"a\x01"
       "b\u0085c",
       "a b c"},
      // Direction controls and invisible characters never reach a file name.
      {"\u202Edm.live", "dm.live"},
      {"Plan\u2066 B\u2069\u200B\u200C\u200D\u2060\uFEFF", "Plan B"},
      {"\u202A\u202B\u202C\u202D\u2067\u2068", "Quilex"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].title);
    EXPECT_EQ(safe_file_name(rows[i].title), rows[i].stem);
  }
  // 80 characters of two bytes each are cut to 200 bytes on a character boundary.
  std::string wide;
  // Builds 270 characters, or 540 bytes; the 80 that remain take 160 bytes.
  for (int i = 0; i < 90; ++i) wide += "\u00e9\u00e9\u00e9";
  std::string stem = safe_file_name(wide);
  EXPECT_LE(stem.size(), 200u);
  EXPECT_EQ(count_chars(stem), 80u);
  EXPECT_TRUE(is_valid_utf8(stem));
}

TEST(DocumentFormatTest, UniqueNamesIgnoreCaseButKeepOwnName) {
  TempFolder folder;
  write_file(folder.path() / "Talk.md", "a");
  write_file(folder.path() / "talk (2).md", "b");
  // Both existing files block the title despite their case: "Talk.md" takes the plain name and
  // "talk (2).md" the first numbered one, so 3 is the next free number.
  EXPECT_EQ(*unique_document_path(folder.path(), "Talk", std::nullopt), "Talk (3).md");
  EXPECT_EQ(*unique_document_path(folder.path(), "TALK", std::nullopt), "TALK (3).md");
  // The document that owns talk.md keeps its name when saved with a title differing in case only.
  EXPECT_EQ(*unique_document_path(folder.path(), "talk", std::string_view("Talk.md")), "talk.md");
  write_file(folder.path() / "\u00e9t\u00e9.md", "c");
  // Case is ignored beyond ASCII as well, so the accented names collide.
  EXPECT_EQ(*unique_document_path(folder.path(), "\u00c9T\u00c9", std::nullopt), "\u00c9T\u00c9 (2).md");
  EXPECT_EQ(*unique_document_path(folder.path(), "\u00c9T\u00c9", std::string_view("\u00e9t\u00e9.md")),
            "\u00c9T\u00c9.md");
}

TEST(DocumentFormatTest, RenameNeverReplacesAnotherFile) {
  TempFolder folder;
  write_file(folder.path() / "draft.md", "mine");
  write_file(folder.path() / "Talk.md", "other");
  // The last argument names the file being renamed, so its own entry doesn't count as a clash;
  // "Talk.md" belongs to another document, hence the number.
  auto name =
      rename_to_unique_name(folder.path() / "draft.md", folder.path(), "Talk", std::string_view("draft.md"));
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "Talk (2).md");
  EXPECT_EQ(read_document_text(folder.path() / "Talk.md").text, "other");
  EXPECT_EQ(read_document_text(folder.path() / "Talk (2).md").text, "mine");
}

TEST(DocumentFormatTest, StoredNamesStayInsideTheFolder) {
  fs::path folder = "/docs";
  // Backslash and colon are refused although Linux allows them in names.
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "c:x", "/etc/passwd"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(document_file_path(folder, bad));
  }
  EXPECT_EQ(*document_file_path(folder, "Talk.md"), fs::path("/docs/Talk.md"));
  // The explicit length keeps the NUL inside the view; built from the bare literal, it would end
  // after "a".
  EXPECT_FALSE(document_file_path(folder, std::string_view("a\0b", 3)));
}

TEST(DocumentFormatTest, BoundedReadRefusesLinksSpecialFilesAndBadText) {
  TempFolder folder;
  write_file(folder.path() / "ok.md", "hola");
  // One byte over the limit; limit.md sits exactly on it and must still be read.
  write_file(folder.path() / "big.md", std::string(kDocumentMaxBytes + 1, 'a'));
  write_file(folder.path() / "limit.md", std::string(kDocumentMaxBytes, 'a'));
  write_file(folder.path() / "bad.md", "\xff\xfe");
  fs::create_symlink(folder.path() / "ok.md", folder.path() / "link.md");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a reader that opened it that way would hang the test.
  ASSERT_EQ(::mkfifo((folder.path() / "fifo.md").c_str(), 0600), 0);
  fs::create_directory(folder.path() / "dir.md");
  struct Row {
    const char* name;
    DocumentReadStatus status;
  };
  // A missing file has its own status, so callers can tell it from one that exists but is refused.
  for (const Row& row :
       {Row{"ok.md", DocumentReadStatus::kOk}, Row{"limit.md", DocumentReadStatus::kOk},
        Row{"big.md", DocumentReadStatus::kRefused}, Row{"bad.md", DocumentReadStatus::kRefused},
        Row{"link.md", DocumentReadStatus::kRefused}, Row{"fifo.md", DocumentReadStatus::kRefused},
        Row{"dir.md", DocumentReadStatus::kRefused}, Row{"none.md", DocumentReadStatus::kNotFound}}) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(read_document_text(folder.path() / row.name).status, row.status);
  }
  DocumentText ok = read_document_text(folder.path() / "ok.md");
  EXPECT_EQ(ok.text, "hola");
  EXPECT_EQ(ok.size, 4);
  EXPECT_GT(ok.mtime_ms, 0);
}

TEST(DocumentFormatTest, TimestampsAndIds) {
  EXPECT_EQ(parse_utc_timestamp("2025-03-07T18:05:09Z"), 1741370709);
  EXPECT_EQ(format_utc_timestamp(1741370709), "2025-03-07T18:05:09Z");
  // The layout is strict: no fraction, no sign in place of a digit, no space for the T, and the Z
  // is required.
  for (const char* bad :
       {"2025-03-07T18:05:09", "2025-13-07T18:05:09Z", "2025-03-00T18:05:09Z", "2025-03-07 18:05:09Z",
        "2025-03-07T18:60:09Z", "2025-03-07T18:05:09.5Z", "+025-03-07T18:05:09Z"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_utc_timestamp(bad));
  }
  auto id = new_document_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(id->size(), 36u);
  // Index 14 is the version digit of a UUID in its 36-character text form.
  EXPECT_EQ((*id)[14], '4');
  // A new id must pass the token check, or it would be read back as an extra line instead of an
  // id.
  EXPECT_TRUE(front_matter_token(*id));
}

TEST(DocumentTextTest, ScriptWordsNeedALetterOrDigit) {
  // The comma and the dash stand alone between spaces and don't count, which leaves Hello, world
  // and 42.
  EXPECT_EQ(count_script_words("Hello , world \u2014 42"), 3u);
  EXPECT_EQ(count_script_words(""), 0u);
  EXPECT_EQ(lower_unicode("\u00c9T\u00c9 Talk"), "\u00e9t\u00e9 talk");
  EXPECT_EQ(text::trim("\u00a0 x \u2003"), "x");
}

// The ASCII fast paths answer as ICU does for the whole text: a table of mixed texts, ill-formed
// bytes included, then every code point between ASCII neighbours that a context rule would see.
TEST(DocumentTextTest, FastPathsMatchIcu) {
  const std::string texts[] = {
      "",
      "plain ASCII Text, 42 words\tand\r\nlines ",
      "\u00c9T\u00c9 Talk \u00e1rbol CANCI\u00d3N",
      "\u0130stanbul \u0130I",
      "\u039f\u0394\u039f\u03a3 A\u03a3 \u03a3a \u03a3",
      "Stra\u00dfe \ufb01ne \u1e9e",
      "\u00a0 x \u2003\u0085",
      " \u3000\u65e5\u672c\u8a9e\u3000 \u0661\u0662 \u2167",
      "\U0001F600 emoji \U00010400\U00010428",
      "bad \xff bytes \xc3 here \xe2\x82 and \xf0\x9f\x98 end\xc3",
      "\xc0\xaf\xed\xa0\x80 surrogate and overlong",
      "control\x7f \xc2\x85 \xc2\x9f \xc2\xa0",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(is_valid_utf8(text), is_valid_utf8_icu_for_testing(text));
    // The name before :: is looked up among namespaces and types only, so the local variable text
    // doesn't hide the one meant here.
    EXPECT_EQ(text::trim(text), trim_unicode_space_icu_for_testing(text));
    EXPECT_EQ(lower_unicode(text), lower_unicode_icu_for_testing(text));
    EXPECT_EQ(fold_case(text), fold_case_icu_for_testing(text));
    EXPECT_EQ(count_script_words(text), count_script_words_icu_for_testing(text));
  }
  // Random texts over spaces, letters, digits, marks and other scripts, for the runs read in blocks.
  const char* const pieces[] = {" ",      "\n",         "\t",     "a",      "Z",      "7",
                                ",",      "-",          "\u00e9", "\u00a0", "\u2003", "\u65e5",
                                "\u0661", "\U0001F600", "\xff",   "\u0130", "\u03a3"};
  // A fixed seed makes each run build the same texts, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Lengths cycle from 0 to 96, so block-wise reading meets many different remainders.
    const int length = round % 97;
    for (int k = 0; k < length; ++k) {
      // Unsigned arithmetic wraps by definition. The pick comes from the upper half because the
      // low bits of such a generator repeat after short cycles.
      seed = seed * 1103515245u + 12345u;
      // Mostly ASCII, as scripts are.
      const uint32_t pick = (seed >> 16) % 40;
      // Picks below 24 fall on the first eight pieces, all ASCII; from 24 on, the pick less 24 is
      // the index. So 10 gives index 2, a tab, and 33 gives index 9, a no-break space.
      text += pieces[pick < 24 ? pick % 8 : pick - 24 < 17 ? pick - 24 : 0];
    }
    SCOPED_TRACE(text);
    // Assertions stop at the first mismatch here, since thousands of rounds could repeat the same
    // failure.
    ASSERT_EQ(count_script_words(text), count_script_words_icu_for_testing(text));
    ASSERT_EQ(lower_unicode(text), lower_unicode_icu_for_testing(text));
    ASSERT_EQ(fold_case(text), fold_case_icu_for_testing(text));
    ASSERT_EQ(is_valid_utf8(text), is_valid_utf8_icu_for_testing(text));
    ASSERT_EQ(text::trim(text), trim_unicode_space_icu_for_testing(text));
  }
  std::string c;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    // Surrogates have no valid UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    c.clear();
    // Encodes cp by hand: the lead byte carries the top bits and each later byte six more. U+20AC
    // takes the middle branch: 0xE0 | 2 is E2, then 82, and the shared last line adds AC.
    if (cp < 0x800) {
      c += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      c += static_cast<char>(0xE0 | (cp >> 12));
      c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      c += static_cast<char>(0xF0 | (cp >> 18));
      c += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      c += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    c += static_cast<char>(0x80 | (cp & 0x3F));
    // Puts the character between two letters and again by itself after a space, so both
    // context-dependent case rules and the word count see it.
    const std::string text = "A" + c + "b " + c;
    // Plain comparisons keep a loop of over a million code points cheap; a failure is recorded
    // just on a mismatch. Trim gets the character alone, so a space must vanish entirely.
    if (lower_unicode(text) != lower_unicode_icu_for_testing(text) ||
        fold_case(text) != fold_case_icu_for_testing(text) ||
        count_script_words(text) != count_script_words_icu_for_testing(text) ||
        text::trim(c) != trim_unicode_space_icu_for_testing(c)) {
      ADD_FAILURE() << "code point U+" << std::hex << static_cast<uint32_t>(cp);
    }
  }
}

}  // namespace
}  // namespace vq
