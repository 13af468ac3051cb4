/*
 * Keeps the current user id: reading copies it out and turns an absent one into kUnavailable,
 * while setting replaces it, nullopt included.
 */
#include "vq/app_core/library.h"

namespace vq::app {

Result<std::string> Library::current_user() {
  VQ_TRY(auto user, user_.with([](std::optional<std::string>& id) { return id; }));
  if (!user) return unexpected(ErrorCode::kUnavailable, std::string(kSignInRequired));
  return std::move(*user);
}

Result<void> Library::set_user(std::optional<std::string> user_id) {
  return user_.with([&](std::optional<std::string>& id) { id = std::move(user_id); });
}

}  // namespace vq::app
