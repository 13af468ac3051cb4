#pragma once
// AccountError: the one failure of every request to the account service, and AccountResult<T>,
// a value or an AccountError. Each error maps to one stable code string that commands answer and
// log lines print. Pure values; any thread.

#include <cstdint>
#include <string_view>

#include "vq/base/result.h"

namespace vq::account {

struct AccountError {
  enum class Kind { kNetwork, kApi, kCredentialStore };
  enum class Api { kDeviceRevoked, kReauthRequired, kUnauthorized, kStatus };

  Kind kind = Kind::kNetwork;
  Api api = Api::kStatus;
  uint16_t status = 0;  // the HTTP status of an api error (0 for an answer that could not be used)

  static AccountError network() { return {Kind::kNetwork, Api::kStatus, 0}; }
  static AccountError credential_store() { return {Kind::kCredentialStore, Api::kStatus, 0}; }
  static AccountError api_error(Api api, uint16_t status) { return {Kind::kApi, api, status}; }
  static AccountError unauthorized() { return api_error(Api::kUnauthorized, 401); }
  // A success answer that could not be understood.
  static AccountError server() { return api_error(Api::kStatus, 0); }

  bool is_api(Api a) const { return kind == Kind::kApi && api == a; }

  // "network", "device_revoked", "reauth_required", "unauthorized", "rejected" (400, 422),
  // "rate_limited" (429), "server" (any other status), "credential_store".
  std::string_view code() const {
    switch (kind) {
      case Kind::kNetwork:
        return "network";
      case Kind::kCredentialStore:
        return "credential_store";
      case Kind::kApi:
        break;
    }
    switch (api) {
      case Api::kDeviceRevoked:
        return "device_revoked";
      case Api::kReauthRequired:
        return "reauth_required";
      case Api::kUnauthorized:
        return "unauthorized";
      case Api::kStatus:
        break;
    }
    if (status == 400 || status == 422) return "rejected";
    if (status == 429) return "rate_limited";
    return "server";
  }
  bool operator==(const AccountError&) const = default;
};

template <class T>
using AccountResult = Result<T, AccountError>;

}  // namespace vq::account
