#include "vq/core/documents_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "utf8_step.h"
#include "vq/base/ascii.h"

namespace vq {
namespace {

using detail::next_char;
using detail::prev_char;

// Scripts are mostly ASCII: each rule below answers ASCII from these tables and asks ICU only about
// the other code points.
constexpr bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the leading run of ASCII bytes, eight at a time.
size_t ascii_prefix(std::string_view text) {
  size_t i = 0;
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t block = 0;
    std::memcpy(&block, text.data() + i, 8);
    if ((block & kHighBits) != 0) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

// Decodes the scalar value at `i` and moves past it; negative for ill-formed bytes.
UChar32 strict_next(std::string_view text, size_t& i) {
  UChar32 c = 0;
  int32_t index = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), index, static_cast<int32_t>(text.size()), c);
  i = static_cast<size_t>(index);
  return c;
}

std::string to_utf8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

bool is_word_char_icu(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The class of each ASCII byte for word counts; bytes from 0x80 on are decoded and asked of ICU.
enum class ByteClass : uint8_t { kSpace, kOther, kWord, kNonAscii };

constexpr std::array<ByteClass, 256> kByteClasses = [] {
  std::array<ByteClass, 256> out{};
  for (size_t b = 0; b < 256; ++b) {
    auto c = static_cast<unsigned char>(b);
    out[b] = c >= 0x80        ? ByteClass::kNonAscii
             : ascii_space(c) ? ByteClass::kSpace
             : ascii_alnum(c) ? ByteClass::kWord
                              : ByteClass::kOther;
  }
  return out;
}();

// For eight bytes below 0x80 in one word: 0x80 in each byte that lies in [lo, hi] (no byte carries
// into the next, as every sum stays below 0x100).
constexpr uint64_t in_range(uint64_t bytes, unsigned char lo, unsigned char hi) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  return (bytes + kOnes * (0x80u - lo)) & ~(bytes + kOnes * (0x7Fu - hi)) & (kOnes * 0x80u);
}

// Set bits of a byte, from a table: the portable build has no population-count instruction.
constexpr std::array<uint8_t, 256> kBitCounts = [] {
  std::array<uint8_t, 256> out{};
  for (size_t b = 0; b < 256; ++b) out[b] = static_cast<uint8_t>(std::popcount(b));
  return out;
}();

// The 0x80 bits of eight bytes as one bit per byte, byte 0 lowest.
constexpr uint32_t byte_mask(uint64_t high_bits) {
  return static_cast<uint32_t>(((high_bits >> 7) * 0x0102040810204080ull) >> 56);
}

// Code points U+0080..U+07FF (two UTF-8 bytes: Latin, Greek, Cyrillic, Hebrew, Arabic) asked of
// ICU once, so text in those scripts does not pay a property lookup per character.
struct TwoByteTables {
  std::array<ByteClass, 0x800> kind{};
  std::array<UChar32, 0x800> lower{};
};

const TwoByteTables& two_byte_tables() {
  static const TwoByteTables tables = [] {
    TwoByteTables t;
    for (UChar32 c = 0x80; c < 0x800; ++c) {
      t.kind[static_cast<size_t>(c)] = u_isUWhiteSpace(c)    ? ByteClass::kSpace
                                       : is_word_char_icu(c) ? ByteClass::kWord
                                                             : ByteClass::kOther;
      t.lower[static_cast<size_t>(c)] = u_tolower(c);
    }
    return t;
  }();
  return tables;
}

// The code point of a well-formed two-byte sequence at `i`, or -1.
UChar32 two_byte_at(std::string_view text, size_t i) {
  auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0xC2 || lead > 0xDF || i + 1 >= text.size()) return -1;
  auto trail = static_cast<unsigned char>(text[i + 1]);
  if ((trail & 0xC0) != 0x80) return -1;
  return static_cast<UChar32>((lead & 0x1F) << 6 | (trail & 0x3F));
}

}  // namespace

bool is_valid_utf8_icu_for_testing(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (strict_next(text, i) < 0) return false;
  }
  return true;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t i = ascii_prefix(text); i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      i += ascii_prefix(text.substr(i));
    } else if (strict_next(text, i) < 0) {
      return false;
    }
  }
  return true;
}

std::string_view trim_unicode_space_icu_for_testing(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t next = begin;
    if (!u_isUWhiteSpace(next_char(text, next))) break;
    begin = next;
  }
  size_t end = text.size();
  while (end > begin) {
    size_t prev = end;
    if (!u_isUWhiteSpace(prev_char(text, prev))) break;
    end = prev;
  }
  return text.substr(begin, end - begin);
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
    } else {
      next_char(text, i);
    }
  }
  return n;
}

std::string_view prefix_chars(std::string_view text, size_t max_chars, size_t max_bytes) {
  size_t i = 0;
  size_t n = 0;
  while (i < text.size() && n < max_chars) {
    size_t next = i;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++next;
    } else {
      next_char(text, next);
    }
    if (next > max_bytes) break;
    i = next;
    ++n;
  }
  return text.substr(0, i);
}

std::string lower_unicode_icu_for_testing(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

std::string lower_unicode(std::string_view text) {
  size_t head = ascii_prefix(text);
  std::string out(text.substr(0, head));
  for (char& c : out) c = ascii::lower(c);
  if (head == text.size()) return out;
  // In the root locale a code point's full lower case is its simple one, except for U+0130 (which
  // gains a combining dot) and U+03A3 (whose form depends on the letters around it); text holding
  // either, or ill-formed bytes, goes to ICU whole.
  out.reserve(text.size());
  for (size_t i = head; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out.push_back(ascii::lower(static_cast<char>(byte)));
      ++i;
      continue;
    }
    if (UChar32 c = two_byte_at(text, i); c >= 0 && c != 0x0130 && c != 0x03A3) {
      append_utf8(out, static_cast<char32_t>(two_byte_tables().lower[static_cast<size_t>(c)]));
      i += 2;
      continue;
    }
    UChar32 c = strict_next(text, i);
    if (c < 0 || c == 0x0130 || c == 0x03A3) return lower_unicode_icu_for_testing(text);
    append_utf8(out, static_cast<char32_t>(u_tolower(c)));
  }
  return out;
}

std::string fold_case_icu_for_testing(std::string_view text) {
  icu::UnicodeString u = from_utf8(text);
  u.foldCase();
  return to_utf8(u);
}

std::string fold_case(std::string_view text) {
  // Folding has no context, so ASCII runs fold here and each run of other bytes through ICU.
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t ascii = ascii_prefix(text.substr(i));
    size_t from = out.size();
    out.append(text.substr(i, ascii));
    for (size_t k = from; k < out.size(); ++k) out[k] = ascii::lower(out[k]);
    i += ascii;
    size_t end = i;
    while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
    if (end > i) out += fold_case_icu_for_testing(text.substr(i, end - i));
    i = end;
  }
  return out;
}

size_t count_script_words_icu_for_testing(std::string_view text) {
  size_t n = 0;
  bool in_piece = false;
  bool has_word_char = false;
  for (size_t i = 0; i < text.size();) {
    UChar32 c = next_char(text, i);
    if (u_isUWhiteSpace(c)) {
      if (in_piece && has_word_char) ++n;
      in_piece = false;
      has_word_char = false;
      continue;
    }
    in_piece = true;
    has_word_char = has_word_char || is_word_char_icu(c);
  }
  if (in_piece && has_word_char) ++n;
  return n;
}

size_t count_script_words(std::string_view text) {
  // A piece is counted at its first letter or digit; `seen` says the current piece was counted.
  // Eight ASCII bytes at a time become a mask of non-space bytes and one of word bytes: adding the
  // word mask to the non-space mask carries out of every run that holds a word byte, one bit each.
  size_t n = 0;
  uint32_t seen = 0;
  size_t i = 0;
  while (i < text.size()) {
    uint64_t block = 0;
    if (i + 8 <= text.size() &&
        (std::memcpy(&block, text.data() + i, 8), (block & 0x8080808080808080ull) == 0)) {
      const uint64_t lower = block | 0x2020202020202020ull;  // letters fold onto 'a'..'z'
      const uint32_t nonspace = ~byte_mask(in_range(block, '\t', '\r') | in_range(block, ' ', ' ')) & 0xFFu;
      const uint32_t word = byte_mask(in_range(block, '0', '9') | in_range(lower, 'a', 'z'));
      uint32_t pieces = kBitCounts[((nonspace + word) & ~nonspace & 0x1FEu) >> 1];
      // The run at bit 0 continues the piece before; if that was counted, this run is not new.
      const uint32_t first_run = (~nonspace & (nonspace + 1)) - 1;
      pieces -= seen & static_cast<uint32_t>((word & first_run) != 0);
      if ((nonspace & 0x80) == 0) {
        seen = 0;
      } else if (nonspace == 0xFF) {
        seen |= static_cast<uint32_t>(word != 0);
      } else {
        const uint32_t top_run = 0xFFu & ~((2u << (31 - std::countl_zero(~nonspace & 0xFFu))) - 1);
        seen = static_cast<uint32_t>((word & top_run) != 0);
      }
      n += pieces;
      i += 8;
      continue;
    }
    ByteClass kind = kByteClasses[static_cast<unsigned char>(text[i])];
    if (kind == ByteClass::kNonAscii) {
      if (UChar32 c = two_byte_at(text, i); c >= 0) {
        kind = two_byte_tables().kind[static_cast<size_t>(c)];
        i += 2;
      } else {
        c = next_char(text, i);
        kind = u_isUWhiteSpace(c)    ? ByteClass::kSpace
               : is_word_char_icu(c) ? ByteClass::kWord
                                     : ByteClass::kOther;
      }
    } else {
      ++i;
    }
    const uint32_t is_word = kind == ByteClass::kWord;
    const uint32_t is_space = kind == ByteClass::kSpace;
    n += is_word & (seen ^ 1);
    seen = (seen | is_word) & (is_space ^ 1);
  }
  return n;
}

}  // namespace vq
