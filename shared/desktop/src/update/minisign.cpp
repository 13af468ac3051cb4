/*
 * Reads minisign public keys and signatures and checks a file against them with libsodium's
 * Ed25519. verify_minisign stops at the first failure, going from the key id to the file's
 * signature, then to the signature over the trusted comment, and last to the version named in that
 * comment. The order matters: the comment's text is relied on only after its own signature has
 * held.
 */
#include "vq/desktop/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "vq/core/encoding.h"
#include "vq/core/http_client.h"
#include "vq/core/utf8.h"

namespace vq::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

UpdaterError minisign_error(std::string message) { return {UpdaterErrorKind::kMinisign, std::move(message)}; }

// sodium_init gives 0 on the first start, 1 if already started and -1 on failure. The static runs
// it once, even with several threads.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines split at "\n", each without a trailing "\r"; one empty last line (a final newline) dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the caller's text, which must outlive them. Both parsers therefore keep
  // the decoded text in a local variable.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Must come before the removal below: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would never end.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Base64 is undone twice: once for the whole key file, and once for the key line inside it.
Result<MinisignPublicKey, UpdaterError> parse_minisign_public_key(std::string_view key_text) {
  auto file = base64_decode(key_text);
  if (!file) return minisign_error("the public key is not base64");
  const std::string text(file->begin(), file->end());
  auto lines = lines_of(text);
  // The comment line is optional in a key given as text; the key line is the last one.
  if (lines.empty() || lines.size() > 2) return minisign_error("the public key is not a minisign key");
  if (lines.size() == 2 && !lines[0].starts_with(kUntrusted))
    return minisign_error("the public key is not a minisign key");
  auto raw = base64_decode(lines.back());
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key, which gives
  // the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return minisign_error("the public key is not an Ed25519 minisign key");
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature, UpdaterError> parse_minisign_signature(std::string_view signature_text) {
  auto file = base64_decode(signature_text);
  if (!file) return UpdaterError{UpdaterErrorKind::kSignatureBase64, "the signature is not base64"};
  const std::string text(file->begin(), file->end());
  // The lossy conversion replaces ill-formed UTF-8, so any difference means the input was not
  // valid text.
  if (utf8_lossy(text) != text)
    return UpdaterError{UpdaterErrorKind::kSignatureText, "the signature is not text"};
  auto lines = lines_of(text);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return minisign_error("the signature is not a minisign signature");
  auto sig = base64_decode(lines[1]);
  // Here the 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature.
  if (!sig || sig->size() != 74) return minisign_error("the signature line is malformed");
  MinisignSignature out;
  // "Ed" signs the file's bytes directly, while "ED" signs their BLAKE2b hash. verify_minisign
  // must build the message the same way or a good signature fails.
  if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.prehashed = false;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.prehashed = true;
  } else {
    return minisign_error("unsupported signature algorithm");
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  // The global signature covers the comment without its prefix, so "trusted comment:
  // version:1.2.3" is kept as "version:1.2.3".
  out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return minisign_error("the global signature is malformed");
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

Result<void, UpdaterError> verify_minisign(std::span<const uint8_t> bytes, std::string_view signature_text,
                                           const MinisignPublicKey& key, std::string_view version) {
  auto parsed = parse_minisign_signature(signature_text);
  if (!parsed) return std::move(parsed).error();
  const MinisignSignature& sig = *parsed;
  if (!sodium_ready()) return minisign_error("the signature library could not start");
  // The id only gives a clearer error for a mismatched key. It proves nothing by itself; the
  // signature checks do that.
  if (sig.key_id != key.key_id) return minisign_error("the signature was made with another key");

  // Minisign hashes to 64 bytes, the largest BLAKE2b output, so the whole array is the message. It
  // is declared out here because the message pointer refers to it after the block ends.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const uint8_t* message = bytes.data();
  size_t message_size = bytes.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_size, key.key.data()) != 0)
    return minisign_error("the signature does not match the file");

  // The second signature covers the 64 signature bytes followed by the comment. This ties the two
  // together, so a comment taken from another signed file does not pass.
  std::vector<uint8_t> global_message(sig.signature.begin(), sig.signature.end());
  global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return minisign_error("the trusted comment does not match its signature");

  // The version rule: one blank-separated field "version:{version}", compared exactly.
  const std::string wanted = "version:" + std::string(version);
  // Tells a signature for some other version from one that names none, as the two get different
  // errors.
  bool named_any = false;
  std::string_view rest = sig.trusted_comment;
  while (!rest.empty()) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    // Trailing blanks give an empty field, which matches nothing and ends the loop.
    size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) ++end;
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end);
    if (field.starts_with("version:")) {
      named_any = true;
      // The whole field must match: for version 1.2.3, "version:1.2.30" is passed over and the
      // search goes on. A single matching field is enough.
      if (field == wanted) return {};
    }
  }
  if (named_any)
    return UpdaterError{UpdaterErrorKind::kSignedOtherVersion, "the signature names another version"};
  return UpdaterError{UpdaterErrorKind::kSignedNoVersion, "the signature names no version"};
}

}  // namespace vq::update
