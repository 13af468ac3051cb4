// Credential store over the freedesktop Secret Service (libsecret).
//
// Traps: libsecret talks D-Bus to a daemon that may be missing, locked or slow to start (D-Bus
// activation); such cases surface as a GError, which we report as the one text callers know.
// A locked collection makes the daemon ask the user to unlock it, and a call that lets it waits
// for that answer without a limit of its own: never call from the window loop, and let only a
// call the user waits on ask (a daemon that restarts mid-session comes back locked, and a prompt
// nobody asked for would hold every background call behind it). Every call shares one
// cancellable, so the exit withdraws a prompt on screen and ends the calls waiting on it (GNOME
// Keyring may abort on a prompt withdrawn while it sets it up, and libsecret's wait then never
// ends: the exit's own bounds hold all the same).
// libsecret's own lookup reports a dismissed or failed unlock prompt exactly like a missing item
// (a null secret, no error), so a lookup here searches itself and tells the two apart: an item
// that stays locked is the store being unavailable, never "no entry" (callers would otherwise
// replace or forget what is kept). The service singleton is cached per process by libsecret, so
// a daemon that vanishes later is still reported through GError.
#include <libsecret/secret.h>

#include "vq/base/diag.h"
#include "vq/platform/credential_store.h"
#include "vq/platform/glib_handles.h"

namespace vq::platform {
namespace {

const SecretSchema* schema() {
  // DONT_MATCH_NAME: items are found by their attributes alone, whatever schema wrote them.
  static const SecretSchema kSchema = {"app.velmora.quilex.Credential",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

Error unavailable(const char* op, GError* raw) {
  GErrorPtr error(raw);
  // The message names the D-Bus failure, never the secret.
  diag::log("credentials", "{}: {}", op, error ? error->message : "items still locked or not stored");
  return Error(ErrorCode::kUnavailable, std::string(kCredentialStoreUnavailable));
}

// A write or delete the reachable, unlocked service refused.
Error refused(const char* op, GError* raw, std::string_view text) {
  GErrorPtr error(raw);
  diag::log("credentials", "{}: {}", op, error ? error->message : "refused");
  return Error(ErrorCode::kIo, std::string(text));
}

// The service went away, never answered or stays locked: the store is unavailable. Any other
// failure is the service refusing this one operation.
bool unreachable_or_locked(const GError* error) {
  if (error == nullptr) return true;  // a dismissed unlock prompt reports no error
  if (error->domain == SECRET_ERROR) return error->code == SECRET_ERROR_IS_LOCKED;
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      return true;
    default:
      return false;
  }
}

Error write_failure(const char* op, GError* error, std::string_view text) {
  return unreachable_or_locked(error) ? unavailable(op, error) : refused(op, error, text);
}

SecretSearchFlags search_flags(SecretSearchFlags flags, UnlockPrompt prompt) {
  if (prompt == UnlockPrompt::kAllowed) flags = static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_UNLOCK);
  return flags;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service)
      : service_(std::move(service)), cancellable_(g_cancellable_new()) {}

  Result<std::optional<std::string>> get(std::string_view name, UnlockPrompt prompt) override {
    std::string account(name);
    GError* error = nullptr;
    GObjectPtr<SecretService> service = open(&error);
    if (service == nullptr) return unavailable(__func__, error);
    GHashTablePtr attributes = attributes_of(account);
    // Locked matches are offered to the user for unlocking when the call may ask; secrets are
    // loaded for the matches that are open afterwards.
    const auto flags =
        search_flags(static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), prompt);
    GList* found = secret_service_search_sync(service.get(), schema(), attributes.get(), flags,
                                              cancellable_.get(), &error);
    GObjectListPtr items(found);
    if (error != nullptr) return unavailable(__func__, error);
    if (found == nullptr) return std::optional<std::string>();
    for (GList* node = found; node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      SecretValue* secret = secret_item_get_secret(item);
      if (secret == nullptr) continue;
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      std::string value(bytes, length);
      secret_value_unref(secret);
      return std::optional<std::string>(std::move(value));
    }
    // Every match is still locked: not asked, or the prompt was dismissed or could not be shown.
    return unavailable(__func__, nullptr);
  }

  Result<void> set(std::string_view name, std::string_view value, UnlockPrompt prompt) override {
    std::string account(name);
    std::string text(value);
    std::string label = "Velmora Quilex: " + account;
    GError* error = nullptr;
    GObjectPtr<SecretService> service = open(&error);
    if (service == nullptr) return unavailable(__func__, error);
    // Storing into a locked (or missing) default collection makes the daemon prompt, so a call that
    // may not ask looks first. A lock taken between the look and the write would still prompt.
    if (prompt == UnlockPrompt::kNever) {
      GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
          service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable_.get(), &error));
      if (collection == nullptr || secret_collection_get_locked(collection.get()))
        return unavailable(__func__, error);
    }
    GHashTablePtr attributes = attributes_of(account);
    SecretValue* secret = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
    gboolean stored =
        secret_service_store_sync(service.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                  label.c_str(), secret, cancellable_.get(), &error);
    secret_value_unref(secret);
    if (stored) return ok();
    return write_failure(__func__, error, kCouldNotStoreCredential);
  }

  Result<void> remove(std::string_view name, UnlockPrompt prompt) override {
    std::string account(name);
    GError* error = nullptr;
    GObjectPtr<SecretService> service = open(&error);
    if (service == nullptr) return unavailable(__func__, error);
    GHashTablePtr attributes = attributes_of(account);
    const auto flags = search_flags(SECRET_SEARCH_ALL, prompt);
    GObjectListPtr items(secret_service_search_sync(service.get(), schema(), attributes.get(), flags,
                                                    cancellable_.get(), &error));
    if (error != nullptr) return write_failure(__func__, error, kCouldNotDeleteCredential);
    // No match: removing a missing entry succeeds.
    for (GList* node = items.get(); node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      // Still locked (not asked, or the prompt dismissed): kept, and the store is unavailable.
      if (secret_item_get_locked(item)) return unavailable(__func__, nullptr);
      if (!secret_item_delete_sync(item, cancellable_.get(), &error))
        return write_failure(__func__, error, kCouldNotDeleteCredential);
    }
    return ok();
  }

  void cancel() override { g_cancellable_cancel(cancellable_.get()); }

 private:
  GObjectPtr<SecretService> open(GError** error) const {
    return GObjectPtr<SecretService>(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable_.get(), error));
  }

  // The attributes that name an entry; the table borrows `account` and the service name.
  GHashTablePtr attributes_of(std::string& account) const {
    GHashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"), account.data());
    return attributes;
  }
  const std::string service_;
  // Shared by every call; once cancelled it stays so.
  const GObjectPtr<GCancellable> cancellable_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
  return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace vq::platform
