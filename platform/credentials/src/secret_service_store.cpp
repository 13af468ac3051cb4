// Credential store over the freedesktop Secret Service (libsecret).
//
// Traps: libsecret talks D-Bus to a daemon that may be missing, locked or slow to start (D-Bus
// activation); every such case surfaces as a GError, which we report as the one text callers know.
// Lookups of a missing item succeed with a null secret. The service singleton is cached per
// process by libsecret, so a daemon that vanishes later is still reported through GError.
#include <libsecret/secret.h>

#include "vq/base/diag.h"
#include "vq/platform/credential_store.h"

namespace vq::platform {
namespace {

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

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
  diag::log("credentials", "{}: {}", op, error ? error->message : "unknown failure");
  return Error(ErrorCode::kUnavailable, std::string(kCredentialStoreUnavailable));
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::string service) : service_(std::move(service)) {}

  Result<std::optional<std::string>> get(std::string_view name) override {
    std::string account(name);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(),
                                                "account", account.c_str(), nullptr);
    if (error != nullptr) return unavailable(__func__, error);
    if (secret == nullptr) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  Result<void> set(std::string_view name, std::string_view value) override {
    std::string account(name);
    std::string text(value);
    std::string label = "Velmora Quilex: " + account;
    GError* error = nullptr;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                   &error, "service", service_.c_str(), "account", account.c_str(), nullptr);
    if (error != nullptr || !stored) return unavailable(__func__, error);
    return ok();
  }

  Result<void> remove(std::string_view name) override {
    std::string account(name);
    GError* error = nullptr;
    // Returns false without an error when nothing matched: that is success here.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) return unavailable(__func__, error);
    return ok();
  }

 private:
  const std::string service_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store(std::string service) {
  return std::make_unique<SecretServiceStore>(std::move(service));
}

}  // namespace vq::platform
