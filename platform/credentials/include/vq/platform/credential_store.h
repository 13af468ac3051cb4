#pragma once
// CredentialStore: small secrets (the database key, the session's refresh token, device ids) kept
// by the system's credential service, one text per entry name. There is no plaintext fallback:
// when the service cannot be reached or stays locked every operation fails with "credential store
// unavailable" (kUnavailable); a write or delete the service itself refuses fails with its own text
// (kIo), the same for every entry.
// A locked store asks the user to unlock it only for a call that says so: one the user waits on
// and can answer. Any other call finds a locked store unavailable at once. No call waits without
// end: cancel() ends those under way, a prompt's wait among them, and every later one.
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

// Whether a call may show the store's unlock prompt: only one the user is there for (the database
// key behind the loading screen, a sign-in, a sign-out). Background work never does.
enum class UnlockPrompt { kNever, kAllowed };

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text, or none when the entry does not exist.
  virtual Result<std::optional<std::string>> get(std::string_view name, UnlockPrompt prompt) = 0;
  // Creates or replaces the entry.
  virtual Result<void> set(std::string_view name, std::string_view secret, UnlockPrompt prompt) = 0;
  // Removes the entry; removing a missing entry succeeds.
  virtual Result<void> remove(std::string_view name, UnlockPrompt prompt) = 0;
  // The program is ending: calls under way end as unavailable (a prompt is withdrawn), and so does
  // every later one. Any thread; once is enough.
  virtual void cancel() = 0;
};

// The Secret Service (GNOME Keyring, KWallet) through libsecret: items of the default collection
// with the attributes service = `service` and account = the entry name.
std::unique_ptr<CredentialStore> make_secret_service_store(std::string service);

}  // namespace vq::platform
