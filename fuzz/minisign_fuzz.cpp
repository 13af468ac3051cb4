// Minisign public keys and signatures as the update manifest and the build carry them (base64 of
// the whole file). The first byte picks the form: a signature file checked against a fixed key, a
// public-key file, or a trusted comment that is signed here with the fixed key so that the version
// rule behind the signature checks is reached.

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "vq/core/encoding.h"
#include "vq/core/utf8.h"
#include "vq/desktop/update/minisign.h"

namespace {

using vq::update::UpdaterErrorKind;

constexpr std::string_view kVersion = "1.2.3";
constexpr std::array<uint8_t, 8> kKeyId{1, 2, 3, 4, 5, 6, 7, 8};

struct FixedKey {
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
  vq::update::MinisignPublicKey minisign;
};

const FixedKey& fixed_key() {
  static const FixedKey key = [] {
    FixedKey k;
    VQ_FUZZ_CHECK(sodium_init() >= 0);
    std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
    crypto_sign_seed_keypair(k.public_key.data(), k.secret_key.data(), seed.data());
    k.minisign.key_id = kKeyId;
    std::copy(k.public_key.begin(), k.public_key.end(), k.minisign.key.begin());
    return k;
  }();
  return key;
}

std::string sign(std::string_view comment, std::span<const uint8_t> file) {
  const FixedKey& key = fixed_key();
  std::vector<uint8_t> line{'E', 'd'};
  line.insert(line.end(), kKeyId.begin(), kKeyId.end());
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, file.data(), file.size(), key.secret_key.data());
  line.insert(line.end(), signature.begin(), signature.end());
  std::vector<uint8_t> global(signature.begin(), signature.end());
  global.insert(global.end(), comment.begin(), comment.end());
  std::array<uint8_t, crypto_sign_BYTES> global_signature{};
  crypto_sign_detached(global_signature.data(), nullptr, global.data(), global.size(), key.secret_key.data());
  return "untrusted comment: fuzz\n" + vq::base64_encode(line) +
         "\ntrusted comment: " + std::string(comment) + "\n" + vq::base64_encode(global_signature) + "\n";
}

// The version rule as written: a blank-separated field equal to "version:1.2.3".
bool names_version(std::string_view comment) {
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t end = i;
    while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
    if (comment.substr(i, end - i) == "version:" + std::string(kVersion)) return true;
    i = end;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = vq::fuzz::text_of(data + 1, size - 1);
  const std::span<const uint8_t> file{data, size};
  switch (data[0] % 3) {
    case 0: {
      auto checked =
          vq::update::verify_minisign(file, vq::base64_encode(rest), fixed_key().minisign, kVersion);
      VQ_FUZZ_CHECK(
          !checked ||
          names_version(vq::update::parse_minisign_signature(vq::base64_encode(rest))->trusted_comment));
      (void)vq::update::parse_minisign_signature(rest);
      break;
    }
    case 1: {
      (void)vq::update::parse_minisign_public_key(vq::base64_encode(rest));
      (void)vq::update::parse_minisign_public_key(rest);
      break;
    }
    default: {
      // A comment on one line: the file format has no room for more.
      std::string comment(rest);
      std::replace(comment.begin(), comment.end(), '\n', ' ');
      std::replace(comment.begin(), comment.end(), '\r', ' ');
      auto checked = vq::update::verify_minisign(file, vq::base64_encode(sign(comment, file)),
                                                 fixed_key().minisign, kVersion);
      if (vq::utf8_lossy(comment) != comment) {
        VQ_FUZZ_CHECK(!checked && checked.error().kind == UpdaterErrorKind::kSignatureText);
      } else if (names_version(comment)) {
        VQ_FUZZ_CHECK(checked.has_value());
      } else {
        VQ_FUZZ_CHECK(!checked && (checked.error().kind == UpdaterErrorKind::kSignedNoVersion ||
                                   checked.error().kind == UpdaterErrorKind::kSignedOtherVersion));
      }
      break;
    }
  }
  return 0;
}
