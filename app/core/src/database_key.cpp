/*
 * Hands out the stored database key, or makes one, saves it and returns it once the store has
 * given the same text back.
 */
#include <string.h>

#include "vq/app_core/database.h"
#include "vq/base/random.h"

namespace vq::app {

// Accepts exactly 64 hex digits in either case; 63 digits, or 64 with a space among them, fail.
bool is_database_key(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// Read while the window waits on its loading screen: a locked store may ask the user to unlock it.
Result<std::string> load_or_create_database_key(platform::CredentialStore& credentials) {
  constexpr auto kAsk = platform::UnlockPrompt::kAllowed;
  VQ_TRY(auto stored, credentials.get(kDatabaseKeyEntry, kAsk));
  if (stored && is_database_key(*stored)) return std::move(*stored);
  // A value of the wrong shape is wiped here and then overwritten by the new key.
  if (stored) explicit_bzero(stored->data(), stored->size());

  VQ_TRY(std::string key, random_hex(32));
  VQ_TRY_VOID(credentials.set(kDatabaseKeyEntry, key, kAsk));
  // Read back before use, because a database encrypted with a key the store did not keep could not
  // be opened again.
  VQ_TRY(auto kept, credentials.get(kDatabaseKeyEntry, kAsk));
  bool same = kept && *kept == key;
  if (kept) explicit_bzero(kept->data(), kept->size());
  if (!same) {
    explicit_bzero(key.data(), key.size());
    return unexpected(ErrorCode::kFailed, std::string(kDatabaseKeyNotKept));
  }
  return key;
}

}  // namespace vq::app
