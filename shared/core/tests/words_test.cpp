/*
 * Tests the two ways of cutting a text at white space and the measure of how alike two words are.
 * Splitting into words also normalises them and drops those left empty, while splitting into
 * pieces keeps the text as written, so a lone dash is a piece but not a word.
 */
#include "vq/core/words.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vq/core/documents_text.h"
#include "vq/testing/files.h"

namespace vq {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWordsTest, Table) {
  struct Row {
    const char* text;
    Words expected;
  };
  // Only white space separates words; punctuation is deleted in place, so "l'homme" becomes one
  // word, "lhomme". Case is folded and common accents are removed, but ñ, õ, ç and å stay distinct
  // letters. Zero-width characters are not white space, so they vanish without splitting.
  const Row rows[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"¡¿...!?", {}},
      {"¿Qué, María?", {"que", "maria"}},
      {"Ñandú", {"ñandu"}},
      {"ÀÉÎÕÜ", {"aeiõu"}},
      {"İSTANBUL", {"istanbul"}},
      {"x×y ÷", {"xy"}},
      {"uno — dos", {"uno", "dos"}},
      {"l'homme a-b", {"lhomme", "ab"}},
      {"Año 2024 ²¾", {"año", "2024", "²¾"}},
      {"Ça Ø ß Å", {"ça", "ø", "ß", "å"}},
      {"a\u00a0b\u3000c\u0085d\u2028e", {"a", "b", "c", "d", "e"}},
      {"zero\u200bwidth", {"zerowidth"}},
      {"bom\ufeffword", {"bomword"}},
      {"Москва ΑΘΗΝΑ 東京", {"москва", "αθηνα", "東京"}},
      {"  leading   and trailing  ", {"leading", "and", "trailing"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(split_words(row.text), row.expected);
  }
}

// The page's editor counts the same scripts (web/tests/unit/text.test.ts): the counts must agree.
TEST(SplitWordsTest, CountsTheSharedScriptsAsThePageDoes) {
  // With exceptions off, text that does not parse gives a discarded value, which is not an object,
  // so the assertion below reports it.
  const nlohmann::json fixture =
      nlohmann::json::parse(vq::testing::read_file(VQ_WORDS_FIXTURE), nullptr, false);
  ASSERT_TRUE(fixture.is_object()) << "cannot read " << VQ_WORDS_FIXTURE;
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(fixture.at("scripts").empty());
  for (const nlohmann::json& row : fixture.at("scripts")) {
    const std::string text = row.at("text").get<std::string>();
    SCOPED_TRACE(text);
    EXPECT_EQ(split_words(text).size(), row.at("words").get<size_t>());
  }
}

TEST(SplitWordsTest, IllFormedUtf8NeverCrashesOrSplits) {
  // The literal is split so that "c" and "d" are not read as more digits of the hex escape.
  EXPECT_EQ(split_words("ab\xff\xfe"
                        "cd"),
            Words{"abcd"});
  EXPECT_EQ(normalize_word("\xc3"), "");
}

TEST(WordSimilarityTest, Table) {
  struct Row {
    const char* a;
    const char* b;
    float expected;
  };
  // The score is 1 minus the edit distance over the longer length: casa and cosa differ in 1 of 4,
  // giving 0.75. Lengths are in code points, since café against cafe would give 0.6 if counted in
  // bytes. Accents are not folded here, so é and e share nothing.
  const Row rows[] = {
      {"", "", 1.0f},          {"abc", "", 0.0f},      {"casa", "cosa", 0.75f},
      {"gato", "gatos", 0.8f}, {"ñ", "n", 0.0f},       {"é", "e", 0.0f},
      {"café", "cafe", 0.75f}, {"same", "same", 1.0f}, {"kitten", "sitting", 1.0f - 3.0f / 7.0f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " / " + row.b);
    EXPECT_FLOAT_EQ(word_similarity(row.a, row.b), row.expected);
    EXPECT_FLOAT_EQ(word_similarity(row.b, row.a), row.expected) << "symmetric";
  }
}

TEST(CountPiecesTest, PiecesAndWordsAreCountedApart) {
  struct Row {
    std::string_view text;
    std::vector<std::string_view> pieces;
    size_t words;  // pieces holding a letter or digit
  };
  const Row rows[] = {
      {"", {}, 0},
      {"uno — dos", {"uno", "—", "dos"}, 2},
      {" a\u00a0b\n\nc ", {"a", "b", "c"}, 3},
      {"— !", {"—", "!"}, 0},
      {"\u24b6 \u24b7", {"\u24b6", "\u24b7"}, 2},  // circled letters are Alphabetic
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(white_space_pieces(row.text), row.pieces);
    EXPECT_EQ(count_pieces(row.text), row.pieces.size());
    EXPECT_EQ(count_script_words(row.text), row.words);
  }
}

}  // namespace
}  // namespace vq
