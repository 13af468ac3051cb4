#pragma once
// CredentialStore: small secrets (the database key, the session's refresh token, device ids) kept
// by the system's credential service, one text per entry name. There is no plaintext fallback:
// when the service cannot be reached or stays locked every operation fails with "credential store
// unavailable" (kUnavailable); a write or delete the service itself refuses fails with its own text
// (kIo), the same for every entry.
// Implementations may be called from any thread; calls block until the service answers.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq::platform {

inline constexpr std::string_view kCredentialStoreUnavailable = "credential store unavailable";
inline constexpr std::string_view kCouldNotStoreCredential = "could not store the session";
inline constexpr std::string_view kCouldNotDeleteCredential = "could not delete the session";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, or none when the entry does not exist.
  virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Creates or replaces the entry.
  virtual Result<void> set(std::string_view name, std::string_view secret) = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual Result<void> remove(std::string_view name) = 0;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret: items of the default collection
// with the attributes service = `service` and account = the entry name.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service);

}  // namespace vq::platform
