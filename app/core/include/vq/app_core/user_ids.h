#pragma once
// The user ids every library area shares: the data of nobody signed in is kept under "local", and
// a command that needs a user fails with "sign_in_required". Constants only; any thread.

#include <string_view>

namespace vq::app {

inline constexpr std::string_view kSignInRequired = "sign_in_required";
inline constexpr std::string_view kLocalUser = "local";

}  // namespace vq::app
