#include "vq/app_core/reading_marks.h"

#include <gtest/gtest.h>

#include <string>

namespace vq::app {
namespace {

TEST(ReadingMarks, CarriesMarksIntoTheUsersText) {
  struct Row {
    std::string base;
    std::string answer;
    std::string expected;
  };
  const Row rows[] = {
      // The script's comma stays, the pause follows the word with it, asterisks hug the letters.
      {"Hola, amigo mío.", "Hola / amigo *mío.*", "Hola, / amigo *mío*."},
      // A rewritten word gets nothing; the words around it keep their marks.
      {"Dear fellows, thank you all", "Dear / friends, *thank* you all", "Dear / fellows, *thank* you all"},
      // A pause after a word without partner goes to the last matched word; before any match it is dropped.
      {"one two three", "one zzz / two", "one / two three"},
      {"one two three", "/ one two", "one two three"},
      {"one two three", "one // / two", "one // two three"},
      {"one two three", "one /// two", "one // two three"},
      // Asterisks must touch the word's token.
      {"a word here", "a * word * here", "a word here"},
      // Runs of at most four tokens, never across a line feed.
      {"a b c d e f", "*a b c d e* f", "a b c d e f"},
      {"a b c d e f", "*a b c d* e f", "*a b c d* e f"},
      {"a b\nc d", "*a b\nc* d", "a b\nc d"},
      // Heading words and words holding an asterisk take no marks and end an open emphasis.
      {"# Title here\nbody text", "# *Title* / here\n*body* text", "# Title here\n*body* text"},
      {"a *b* c", "*a *b* c*", "a *b* c"},
      // A word followed by a '/' token in the script gets no second pause.
      {"one / two", "one / / two", "one / two"},
      // Matches are looked for at most five tokens ahead of the cursor.
      {"w1 w2 w3 w4 w5 w6 w7 w8 w9", "w1 *w8* w9 /", "w1 / w2 w3 w4 w5 w6 w7 w8 w9"},
      {"w1 w2 w3 w4 w5 w6 w7 w8 w9", "w1 *w6* /", "w1 w2 w3 w4 w5 *w6* / w7 w8 w9"},
      // Spacing, line breaks and punctuation come through byte for byte.
      {"¿Qué  tal?\r\n\r\n(Bien)", "*¿qué* tal? // *(bien)*", "¿*Qué*  tal? //\r\n\r\n(*Bien*)"},
      {"Nothing to do", "", "Nothing to do"},
      {"", "one / two", ""},
      {"-- / --", "-- // --", "-- / --"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base + " | " + row.answer);
    EXPECT_EQ(carry_reading_marks(row.base, row.answer), row.expected);
  }
}

}  // namespace
}  // namespace vq::app
