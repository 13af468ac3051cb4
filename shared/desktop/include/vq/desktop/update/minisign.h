#pragma once
// Minisign public keys and signatures, checked with libsodium's Ed25519 the way minisign checks
// them: the legacy form "Ed" signs the file itself, the prehashed form "ED" its BLAKE2b-512 digest;
// the global signature covers the signature and the trusted comment. On top of that the trusted
// comment must hold the blank-separated field "version:{offered version}" exactly.
//
// The key text is the base64 of a whole public-key file (comment line and key line); the
// signature text is the base64 of a whole signature file. Pure; any thread.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vq/base/result.h"
#include "vq/desktop/update/updater_error.h"

namespace vq::update {

struct MinisignPublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// The key of a base64-encoded public-key file; fails kMinisign when it is not one.
Result<MinisignPublicKey, UpdaterError> parse_minisign_public_key(std::string_view key_text);

// The trusted comment after a successful check, for the version rule and for diagnostics.
struct MinisignSignature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Reads a base64-encoded signature file: kSignatureBase64, kSignatureText (not UTF-8 text) or
// kMinisign (not four well-formed lines, unknown algorithm).
Result<MinisignSignature, UpdaterError> parse_minisign_signature(std::string_view signature_text);

// Checks `bytes` against the signature with `key`: kMinisign for another key id, a signature or
// global signature that does not verify; then the version rule: kSignedNoVersion when no field
// starts with "version:", kSignedOtherVersion when none equals "version:{version}".
Result<void, UpdaterError> verify_minisign(std::span<const uint8_t> bytes, std::string_view signature_text,
                                           const MinisignPublicKey& key, std::string_view version);

}  // namespace vq::update
