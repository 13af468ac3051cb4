#include "vq/core/documents_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utf8_step.h"
#include "vq/base/ascii.h"

namespace vq {
namespace {

using detail::next_char;
using detail::prev_char;

// Scripts are mostly ASCII: each rule below answers ASCII bytes itself and asks ICU only about the
// other code points.
using detail::ascii_prefix;
using detail::kHighBits;
using detail::strict_next;
using detail::two_byte_at;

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

// The class of a character for word counts.
enum class ByteClass : uint8_t { kSpace, kOther, kWord };

// For eight bytes below 0x80 in one word: 0x80 in each byte that lies in [lo, hi] (no byte carries
// into the next, as every sum stays below 0x100).
constexpr uint64_t in_range(uint64_t bytes, unsigned char lo, unsigned char hi) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  return (bytes + kOnes * (0x80u - lo)) & ~(bytes + kOnes * (0x7Fu - hi)) & (kOnes * 0x80u);
}

// Set bits of a word, by halves: the portable build has no population-count instruction, and the
// library's fallback is a call.
constexpr uint64_t bit_count(uint64_t x) {
  x -= (x >> 1) & 0x5555555555555555ull;
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return (x * 0x0101010101010101ull) >> 56;
}

// The 0x80 bits of eight bytes as one bit per byte, byte 0 lowest.
constexpr uint32_t byte_mask(uint64_t high_bits) {
  return static_cast<uint32_t>(((high_bits >> 7) * 0x0102040810204080ull) >> 56);
}

// The ASCII bytes of 64 that are white space and those that are letters or digits, and the bytes
// from 0x80 on, one bit per byte, byte 0 lowest.
struct AsciiClasses {
  uint64_t space = 0;
  uint64_t word = 0;
  uint64_t high = 0;
};

AsciiClasses ascii_classes(const char* bytes) {
  AsciiClasses out;
#if defined(__SSE2__)
  // Signed compares only: each range is moved to start at -128 and compared below its end.
  auto in_range16 = [](__m128i v, char lo, char hi) {
    const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - lo)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (hi - lo + 1))));
  };
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k));
    const __m128i space = _mm_or_si128(in_range16(v, '\t', '\r'), _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
    const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));  // letters fold onto 'a'..'z'
    const __m128i word = _mm_or_si128(in_range16(v, '0', '9'), in_range16(lower, 'a', 'z'));
    const int shift = 16 * k;
    out.space |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(space))} << shift;
    out.word |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(word))} << shift;
    out.high |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(v))} << shift;
  }
#else
  for (int k = 0; k < 8; ++k) {
    uint64_t block = 0;
    std::memcpy(&block, bytes + 8 * k, 8);
    const uint64_t ascii = block & ~kHighBits;             // in_range needs bytes below 0x80
    const uint64_t lower = ascii | 0x2020202020202020ull;  // letters fold onto 'a'..'z'
    const int shift = 8 * k;
    out.space |= uint64_t{byte_mask(in_range(ascii, '\t', '\r') | in_range(ascii, ' ', ' '))} << shift;
    out.word |= uint64_t{byte_mask(in_range(ascii, '0', '9') | in_range(lower, 'a', 'z'))} << shift;
    out.high |= uint64_t{byte_mask(block & kHighBits)} << shift;
  }
#endif
  out.space &= ~out.high;
  out.word &= ~out.high;
  return out;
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

}  // namespace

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
  // A piece is counted once it holds a letter or digit; `seen` says the current piece was counted.
  // Sixty-four bytes at a time become a mask of space bytes and one of word bytes (every byte of a
  // character takes its class): adding the word mask to the non-space mask carries out of every
  // run that holds a word byte, one bit each. The ASCII bytes are classed eight at a time; the
  // others are decoded one character at a time. A character that would cross the end of the 64
  // bytes starts the next ones, and the bytes past the text read as '!', which neither ends a piece
  // nor is a letter.
  size_t n = 0;
  uint64_t seen = 0;
  std::array<char, 64> tail{};
  const TwoByteTables* two_byte = nullptr;  // built at the first character that needs it
  for (size_t i = 0; i < text.size();) {
    const char* bytes = text.data() + i;
    if (text.size() - i < tail.size()) {
      tail.fill('!');
      std::memcpy(tail.data(), bytes, text.size() - i);
      bytes = tail.data();
    }
    auto [space, word, high] = ascii_classes(bytes);
    size_t taken = 64;
    while (high != 0) {
      const auto at = static_cast<size_t>(std::countr_zero(high));
      size_t next = i + at;
      ByteClass kind = ByteClass::kOther;
      if (UChar32 c = two_byte_at(text, next); c >= 0) {
        if (two_byte == nullptr) two_byte = &two_byte_tables();
        kind = two_byte->kind[static_cast<size_t>(c)];
        next += 2;
      } else {
        c = next_char(text, next);
        kind = u_isUWhiteSpace(c)    ? ByteClass::kSpace
               : is_word_char_icu(c) ? ByteClass::kWord
                                     : ByteClass::kOther;
      }
      const size_t length = next - (i + at);
      if (at + length > 64) {
        taken = at;
        const uint64_t kept = (uint64_t{1} << at) - 1;
        space &= kept;
        word &= kept;
        break;
      }
      const uint64_t own = ((uint64_t{1} << length) - 1) << at;
      if (kind == ByteClass::kSpace) space |= own;
      if (kind == ByteClass::kWord) word |= own;
      high &= ~own;
    }
    const uint64_t nonspace = ~space;
    const uint64_t sum = nonspace + word;
    const uint64_t top = sum < nonspace;  // the run at bit 63 holds a word byte
    // The run at bit 0 continues the piece before; if that was counted, this run is not new.
    const uint64_t first_run = (~nonspace & (nonspace + 1)) - 1;
    n += bit_count(sum & ~nonspace) + top - (seen & ((word & first_run) != 0));
    seen = top | (seen & (nonspace == ~uint64_t{0}));
    i += taken;
  }
  return n;
}

}  // namespace vq
