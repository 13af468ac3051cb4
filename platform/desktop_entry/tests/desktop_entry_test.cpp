/*
 * Pins down the exact text of Exec lines and the behaviour of the entry writer. The Exec table
 * covers two layers applied in turn, quoting and then value escaping, and compares whole strings
 * because a single backslash too few changes the command. The writer test works on real files in a
 * temporary folder.
 */
#include "vq/platform/desktop_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "vq/testing/files.h"
#include "vq/testing/temp_folder.h"

namespace vq::platform {
namespace {

TEST(DesktopExecLine, QuotesOnlyArgumentsThatNeedIt) {
  struct Row {
    std::vector<std::string> argv;
    std::string field_code;
    std::string expected;
  };
  // A backslash in the path grows fourfold: quoting turns one into two, and value escaping turns
  // those into four. A '%' needs no quotes but is doubled, while the field code after it stays
  // single.
  const Row rows[] = {
      {{"/usr/bin/velmora-quilex", "--autostart"}, "", "/usr/bin/velmora-quilex --autostart"},
      {{"/usr/bin/vq", ""}, "", R"(/usr/bin/vq "")"},
      {{"/opt/My App/bin/vq"}, "%u", R"("/opt/My App/bin/vq" %u)"},
      // `$`, backquote and `"` are quoted; the backslash of the quoting doubles in the value.
      {{"/tmp/a$b`c\"d"}, "", R"("/tmp/a\\$b\\`c\\"d")"},
      {{"/tmp/back\\slash"}, "", R"("/tmp/back\\\\slash")"},
      {{"/tmp/100%"}, "%u", "/tmp/100%% %u"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argv[0]);
    auto line = desktop_exec_line(row.argv, row.field_code);
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(*line, row.expected);
  }
  EXPECT_FALSE(desktop_exec_line({}));
  // Control characters of C0, DEL and C1 (NEL is a line break too) are refused.
  for (std::string bad : {"/tmp/new\nline", "/tmp/del\x7f", "/tmp/nel\xC2\x85", "/tmp/c1\xC2\x9F"}) {
    EXPECT_FALSE(desktop_exec_line({bad})) << bad;
    EXPECT_FALSE(desktop_string_value(bad)) << bad;
  }
  // These sit just outside the refused range: U+00A0 is C2 A0, one past C2 9F, and U+00E9 starts
  // with C3, so neither counts as a control character.
  EXPECT_TRUE(desktop_exec_line({"/tmp/caf\xC3\xA9 \xC2\xA0"}));
  EXPECT_TRUE(desktop_string_value("Velmora \xC2\xA0 \xC3\xA9"));
}

TEST(WriteDesktopEntry, CreatesFoldersAndReplacesTheFileWhole) {
  testing::TempFolder folder("vq-entry");
  ASSERT_FALSE(folder.path().empty());
  // Neither "a" nor "b" exists yet, so the first write has to create both levels.
  auto path = folder.path() / "a" / "b" / "x.desktop";
  ASSERT_TRUE(write_desktop_entry(path, "first"));
  // The second text must stand alone; appending would leave "first" in front of it.
  ASSERT_TRUE(write_desktop_entry(path, "[Desktop Entry]\n"));
  EXPECT_EQ(testing::read_file(path), "[Desktop Entry]\n");
  size_t n_files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path.parent_path())) ++n_files;
  EXPECT_EQ(n_files, 1u);  // no temporary file left behind
}

}  // namespace
}  // namespace vq::platform
