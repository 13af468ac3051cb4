/*
 * Parses absolute URLs by the rules of the URL Standard and writes them back in one normalized
 * spelling. parse_absolute cuts off scheme, fragment and query, reads credentials, host and port
 * where present, resolves dot segments and returns a UrlRecord of encoded components. It sends
 * hosts through parse_host, which yields an IPv6 literal, an IPv4 address, an ASCII domain or an
 * escaped string. parse_web_url accepts only http and https and keeps the parts up to the port,
 * while reserialize_absolute_url prints any scheme. Failures travel up as nullopt, without partial
 * results.
 */
#include "vq/core/web_url.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "vq/base/ascii.h"
#include "vq/core/http_client.h"

namespace vq {
namespace {

// Closes the ICU handle on each return path of domain_to_ascii.
struct IdnaDeleter {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// UTS #46 ToASCII with the URL Standard's flags (CheckBidi, CheckJoiners, nontransitional, no
// STD3 rules, no DNS length check, no hyphen check).
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaDeleter> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status));
  if (U_FAILURE(status) || !idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length it needs, so the second attempt fits; the extra byte
    // leaves room for the terminator.
    out.assign(static_cast<size_t>(n) + 1, '\0');
    // ICU functions return at once when status already holds a failure, so it has to be cleared
    // before the retry.
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  // ICU reports these length, hyphen and empty-label findings regardless of the options, so they
  // are masked out here. The remaining error bits reject the domain.
  const uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                           UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                           UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<size_t>(n));
  // Mapping can remove characters, so a domain made only of soft hyphens ends up empty and is
  // rejected.
  if (out.empty()) return std::nullopt;
  return out;
}

bool forbidden_domain_char(unsigned char c) {
  if (c == ' ' || ascii::is_control(static_cast<char>(c))) return true;
  constexpr std::string_view kForbidden = "#%/:<>?@[\\]^|";
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// ---- The basic URL parser, for absolute URLs of any scheme ----------------------------------------

// The percent-encode sets of the URL Standard; every byte outside printable ASCII is in all of them.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// The percent sign is in none of the sets, so existing escapes survive: "%20" is not turned into
// "%2520".
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return any_of(" \"<>`");
    case EncodeSet::kQuery:
      return any_of(" \"#<>");
    case EncodeSet::kSpecialQuery:
      return any_of(" \"#<>'");
    case EncodeSet::kPath:
      return any_of(" \"#<>?^`{}");
    case EncodeSet::kUserinfo:
      return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!in_encode_set(c, set)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // Escapes work byte by byte with upper-case digits: "é" is C3 A9 in UTF-8 and becomes
      // "%C3%A9".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// Both "file" and an unknown scheme return nullopt; only the special flag tells them apart.
std::optional<uint16_t> special_default_port(std::string_view scheme, bool& special) {
  special = true;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  if (scheme == "file") return std::nullopt;
  special = false;
  return std::nullopt;
}

// One part of a dotted IPv4 address: decimal, octal after a leading 0, hexadecimal after "0x".
std::optional<uint64_t> ipv4_number(std::string_view part) {
  // "10" gives 10, "010" gives 8 and "0x10" gives 16. A lone "0" stays decimal, and "0x" with
  // nothing after it gives 0.
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (radix == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // From 2^32 the next step reaches at most 16 * 2^32 + 15, which fits, and 2^32 itself still
    // fails the range checks in ipv4_host.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; keeps it bounded
  }
  return value;
}

// Returns at least one part, even for empty text, which is why callers may use back() unchecked.
// "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (true) {
    size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return parts;
}

// Decides whether a host must be an IPv4 address. Digits alone suffice even if they are no valid
// number: "1.09" counts, then fails in ipv4_host because 9 is not octal, and is never taken for a
// domain.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return ascii::is_digit(c); }))
    return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4_host(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave. With two numbers it has 24 bits,
  // so its limit is 2^24. One to four numbers give shifts of 32 down to 8, which suit a 64-bit
  // value.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = numbers.back();
  // Earlier numbers take the top bytes in order: "127.1" becomes 1 + (127 << 24), printed as
  // 127.0.0.1.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text between the brackets: eight 16-bit pieces, "::" for one run of zeros, an IPv4 tail.
std::optional<std::string> ipv6_host(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t i = 0;
  const size_t n = in.size();
  if (i < n && in[i] == ':') {
    // A leading colon is valid only as half of "::".
    if (i + 1 >= n || in[i + 1] != ':') return std::nullopt;
    i += 2;
    // One zero piece is set aside for the gap, and compress remembers the index just after it.
    compress = ++piece;
  }
  while (i < n) {
    if (piece == 8) return std::nullopt;
    // The separator after a piece is consumed further down, so a colon found here is the second
    // half of "::". A second gap would be ambiguous and fails.
    if (in[i] == ':') {
      if (compress) return std::nullopt;
      ++i;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && i < n && hex_value(in[i]) >= 0) {
      value = value * 16 + static_cast<uint32_t>(hex_value(in[i]));
      ++i;
      ++length;
    }
    if (i < n && in[i] == '.') {
      if (length == 0) return std::nullopt;
      // The dot shows that the digits just read as hexadecimal belong to a decimal number, so they
      // are read again from their start.
      i -= length;
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      size_t numbers_seen = 0;
      while (i < n) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (in[i] == '.' && numbers_seen < 4)
            ++i;
          else
            return std::nullopt;
        }
        if (i >= n || !ascii::is_digit(in[i])) return std::nullopt;
        while (i < n && ascii::is_digit(in[i])) {
          const uint32_t number = static_cast<uint32_t>(in[i] - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++i;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The inner loop ran to the end of the input, so nothing can follow the IPv4 tail.
      break;
    }
    if (i < n && in[i] == ':') {
      ++i;
      // A single trailing colon fails, as in "1:". In "1::" the second colon is still ahead, and
      // the next round takes it as the gap.
      if (i >= n) return std::nullopt;
    } else if (i < n) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first. "1::2" is stored as 1, 0, 2 with
    // compress at 2 and piece at 3, so one swap puts the 2 into slot 7 and leaves zeros between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  // The longest run of two or more zero pieces (the first of equal ones) is written "::".
  size_t best_start = 8, best_length = 1;
  for (size_t k = 0; k < 8;) {
    if (address[k] != 0) {
      ++k;
      continue;
    }
    size_t end = k;
    while (end < 8 && address[end] == 0) ++end;
    if (end - k > best_length) {
      best_start = k;
      best_length = end - k;
    }
    k = end;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t k = 0; k < 8; ++k) {
    if (ignore0 && address[k] == 0) continue;
    ignore0 = false;
    if (k == best_start) {
      // After an earlier piece its own colon is already written, so one more completes "::"; at
      // the start both are needed.
      out += k == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string piece_text;
    uint16_t v = address[k];
    // The body runs at least once, so a zero piece prints as "0".
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v = static_cast<uint16_t>(v >> 4);
    } while (v != 0);
    out += piece_text;
    if (k != 7) out += ':';
  }
  out += ']';
  return out;
}

bool forbidden_host_char(unsigned char c) {
  // The explicit length keeps the leading NUL, which would otherwise end the string at once.
  constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::optional<std::string> parse_host(std::string_view text, bool special) {
  if (!text.empty() && text.front() == '[') {
    if (text.back() != ']' || text.size() < 2) return std::nullopt;
    return ipv6_host(text.substr(1, text.size() - 2));
  }
  if (!special) {
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return forbidden_host_char(static_cast<unsigned char>(c)); }))
      return std::nullopt;
    std::string out;
    append_encoded(out, text, EncodeSet::kC0Control);
    return out;
  }
  // Decoding comes before the ToASCII mapping, and the forbidden characters are checked last,
  // because both steps can produce some. "a%2Fb" decodes to "a/b" and is refused.
  auto ascii = domain_to_ascii(percent_decode(text, false));
  if (!ascii) return std::nullopt;
  if (std::any_of(ascii->begin(), ascii->end(),
                  [](char c) { return forbidden_domain_char(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  if (ends_in_a_number(*ascii)) return ipv4_host(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || ascii::lower(s) == "%2e"; }

bool double_dot(std::string_view s) {
  const std::string l = ascii::lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The unnormalized form also takes "C|", which the path loop rewrites to "C:".
bool drive_letter(std::string_view s, bool normalized) {
  return s.size() == 2 && ascii::is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// What the parser makes of an absolute URL, each component already percent-encoded.
struct UrlRecord {
  std::string scheme;
  bool special = false;
  std::string username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::optional<std::string> opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query, fragment;
};

std::optional<UrlRecord> parse_absolute(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  // Tabs and line breaks vanish everywhere, even inside the scheme. The views below point into
  // this copy, so it must live until the record is built.
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  if (input.empty() || !ascii::is_alpha(input[0])) return std::nullopt;
  size_t colon = 0;
  while (colon < input.size() && (ascii::is_alpha(input[colon]) || ascii::is_digit(input[colon]) ||
                                  input[colon] == '+' || input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) scheme.push_back(ascii::lower(input[i]));
  bool special = false;
  const std::optional<uint16_t> default_port = special_default_port(scheme, special);
  const bool file = scheme == "file";
  auto slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  std::string_view rest = std::string_view(input).substr(colon + 1);
  // What follows the path: the query and the fragment, cut off first.
  std::optional<std::string_view> fragment;
  // The fragment goes first, because a "?" behind "#" belongs to it: "a#b?c" has no query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (size_t mark = rest.find('?'); mark != std::string_view::npos) {
    query = rest.substr(mark + 1);
    rest = rest.substr(0, mark);
  }

  std::string username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::optional<std::string> opaque_path;
  std::string_view path_text;  // after its leading slash, when it has one
  bool has_path = true;

  // Fills in credentials, host and port by reference and returns what follows the authority,
  // either empty or starting with a slash.
  auto read_authority = [&](std::string_view after_slashes) -> std::optional<std::string_view> {
    size_t end = 0;
    while (end < after_slashes.size() && !slash(after_slashes[end])) ++end;
    std::string_view authority = after_slashes.substr(0, end);
    // The last "@" ends the credentials, so "a@b@c" has the user name "a%40b" and the host "c".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view credentials = authority.substr(0, at);
      size_t sep = credentials.find(':');
      append_encoded(username, credentials.substr(0, sep), EncodeSet::kUserinfo);
      if (sep != std::string_view::npos)
        append_encoded(password, credentials.substr(sep + 1), EncodeSet::kUserinfo);
      authority = authority.substr(at + 1);
      if (authority.empty()) return std::nullopt;
    }
    std::string_view host_text = authority;
    std::optional<std::string_view> port_text;
    bool brackets = false;
    for (size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') brackets = true;
      if (authority[i] == ']') brackets = false;
      // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one
      // starts the port.
      if (authority[i] == ':' && !brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
    if (host_text.empty() && (special || port_text)) return std::nullopt;
    if (port_text && !port_text->empty()) {
      uint32_t value = 0;
      for (char c : *port_text) {
        if (!ascii::is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checking after each digit keeps long input from overflowing value.
        if (value > 65535) return std::nullopt;
      }
      if (!default_port || value != *default_port) port = static_cast<uint16_t>(value);
    }
    if (host_text.empty()) {
      host = std::string();
    } else {
      host = parse_host(host_text, special);
      if (!host) return std::nullopt;
    }
    return after_slashes.substr(end);
  };

  if (file) {
    host = std::string();
    if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
      std::string_view after = rest.substr(2);
      size_t end = 0;
      while (end < after.size() && !slash(after[end])) ++end;
      std::string_view host_text = after.substr(0, end);
      if (drive_letter(host_text, false)) {
        path_text = after;
      } else {
        if (!host_text.empty()) {
          host = parse_host(host_text, true);
          if (!host) return std::nullopt;
          if (*host == "localhost") host = std::string();
        }
        path_text = after.substr(end);
        if (!path_text.empty()) path_text.remove_prefix(1);
      }
    } else {
      path_text = rest;
      if (!path_text.empty() && slash(path_text[0])) path_text.remove_prefix(1);
    }
  } else if (special) {
    // Any number of slashes will do for special schemes, even none: "https:example.com" has the
    // host "example.com".
    size_t start = 0;
    while (start < rest.size() && (rest[start] == '/' || rest[start] == '\\')) ++start;
    auto after = read_authority(rest.substr(start));
    if (!after) return std::nullopt;
    path_text = *after;
    if (!path_text.empty()) path_text.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    auto after = read_authority(rest.substr(2));
    if (!after) return std::nullopt;
    has_path = !after->empty();
    path_text = *after;
    if (!path_text.empty()) path_text.remove_prefix(1);
  } else if (rest.starts_with("/")) {
    path_text = rest.substr(1);
  } else {
    opaque_path.emplace();
    append_encoded(*opaque_path, rest, EncodeSet::kC0Control);
  }

  std::vector<std::string> path;
  if (!opaque_path && has_path) {
    size_t from = 0;
    while (true) {
      size_t end = from;
      while (end < path_text.size() && !slash(path_text[end])) ++end;
      const bool last = end >= path_text.size();
      std::string_view segment = path_text.substr(from, end - from);
      if (double_dot(segment)) {
        if (!path.empty() && !(file && path.size() == 1 && drive_letter(path[0], true))) path.pop_back();
        // A final dot segment leaves an empty one behind to preserve the slash: "/a/b/.." becomes
        // "/a/".
        if (last) path.emplace_back();
      } else if (single_dot(segment)) {
        if (last) path.emplace_back();
      } else {
        std::string encoded;
        append_encoded(encoded, segment, EncodeSet::kPath);
        if (file && path.empty() && drive_letter(encoded, false)) encoded[1] = ':';
        path.push_back(std::move(encoded));
      }
      if (last) break;
      from = end + 1;
    }
  }

  UrlRecord url{std::move(scheme), special,     std::move(username),    std::move(password),
                std::move(host),   port,        std::move(opaque_path), std::move(path),
                std::nullopt,      std::nullopt};
  if (query) {
    url.query.emplace();
    append_encoded(*url.query, *query, special ? EncodeSet::kSpecialQuery : EncodeSet::kQuery);
  }
  if (fragment) {
    url.fragment.emplace();
    append_encoded(*url.fragment, *fragment, EncodeSet::kFragment);
  }
  return url;
}

}  // namespace

std::optional<WebUrl> parse_web_url(std::string_view text) {
  auto url = parse_absolute(text);
  if (!url || (url->scheme != "http" && url->scheme != "https")) return std::nullopt;
  // Dereferencing host is sound here, since http and https fail to parse without one.
  return WebUrl{std::move(url->scheme), std::move(url->username), std::move(url->password),
                std::move(*url->host), url->port};
}

std::optional<std::string> reserialize_absolute_url(std::string_view text) {
  auto url = parse_absolute(text);
  if (!url) return std::nullopt;
  std::string out = url->scheme + ":";
  const auto& host = url->host;
  if (host) {
    out += "//";
    if (!url->username.empty() || !url->password.empty()) {
      out += url->username;
      if (!url->password.empty()) out += ":" + url->password;
      out += "@";
    }
    out += *host;
    if (url->port) out += ":" + std::to_string(*url->port);
  }
  if (url->opaque_path) {
    out += *url->opaque_path;
  } else {
    // Without a host, an empty first segment would print as "//" and be read back as an authority.
    // The "/." prevents that: "foo:/.//bar" comes out unchanged.
    if (!host && url->path.size() > 1 && url->path[0].empty()) out += "/.";
    for (const auto& segment : url->path) out += "/" + segment;
  }
  if (url->query) out += "?" + *url->query;
  if (url->fragment) out += "#" + *url->fragment;
  return out;
}

}  // namespace vq
