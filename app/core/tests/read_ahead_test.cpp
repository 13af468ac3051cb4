/*
 * Checks that reading script documents ahead gives the same results, in the same order, as reading
 * them one at a time. A generated folder mixes readable documents with ones that fail, and next()
 * hands out one result per name until it returns empty. The second test drops readers before their
 * results are used up.
 */
#include "read_ahead.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"
#include "vq/app_core/script_index.h"

namespace vq::app {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_file;

// Names for `count` documents, with refused, missing and non-file ones among them.
std::vector<std::string> make_folder(const fs::path& folder, size_t count) {
  // The first matching rule wins: 38 fits both the missing and the bad-bytes rule and is left
  // missing. A good document i holds i + 1 words, so results swapped between documents would show.
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) {
    std::string name = "Doc " + std::to_string(i) + ".md";
    names.push_back(name);
    if (i % 11 == 5) continue;  // never written: not found
    if (i % 13 == 0) {
      fs::create_directory(folder / name);
    } else if (i % 7 == 3) {
      // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue.
      write_file(folder / name, "bad \xC3\x28 bytes");
    } else {
      std::string body;
      for (size_t w = 0; w <= i; ++w) body += "palabra ";
      write_file(folder / name, "---\ntitle: \"T" + std::to_string(i) + "\"\n---\n" + body);
    }
  }
  return names;
}

using DocumentReads = ReadAhead<Result<ScriptDocument>>;

// The callback holds references, so the folder path and the names must outlive the returned
// reader.
DocumentReads read_all(const fs::path& folder, const std::vector<std::string>& names) {
  return DocumentReads(names.size(),
                       [&folder, &names](size_t i) { return read_script_document(folder, names[i]); });
}

TEST(ReadAheadTest, GivesEveryDocumentInOrderAsAOneByOneReadDoes) {
  for (size_t count : {size_t{5}, kReadAheadParallelFrom, size_t{300}}) {
    SCOPED_TRACE(count);
    TempFolder folder;
    std::vector<std::string> names = make_folder(folder.path(), count);
    DocumentReads reads = read_all(folder.path(), names);
    for (const auto& name : names) {
      SCOPED_TRACE(name);
      // The outer value is empty only at the end; a failed document is a present value holding an
      // error.
      auto ahead = *reads.next();
      auto alone = read_script_document(folder.path(), name);
      ASSERT_EQ(ahead.has_value(), alone.has_value());
      if (!alone) {
        EXPECT_EQ(ahead.error().message, alone.error().message);
        continue;
      }
      EXPECT_EQ(ahead->title, alone->title);
      EXPECT_EQ(ahead->stamp, alone->stamp);
      EXPECT_EQ(ahead->body, alone->body);
      EXPECT_EQ(ahead->words, alone->words);
      EXPECT_EQ(ahead->file_size, alone->file_size);
    }
    EXPECT_FALSE(reads.next());
  }
}

TEST(ReadAheadTest, ACallerThatStopsEarlyIsNotHeldUp) {
  TempFolder folder;
  std::vector<std::string> names = make_folder(folder.path(), 400);
  {
    DocumentReads reads = read_all(folder.path(), names);
    EXPECT_FALSE(*reads.next());  // "Doc 0.md" is a folder
    (void)reads.next();
    auto third = *reads.next();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->title, "T2");
  }
  // Destroyed without a single next(), and before names and folder, as locals go in reverse order.
  DocumentReads untouched = read_all(folder.path(), names);
}

}  // namespace
}  // namespace vq::app
