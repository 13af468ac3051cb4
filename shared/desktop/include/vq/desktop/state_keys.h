#pragma once
// The keys of the desktop layer's long-lived states: the names the shell registers them under, each
// with its type. Bodies and handlers look these states up only through these keys.

#include "vq/desktop/account/account_state.h"
#include "vq/desktop/command_frame.h"
#include "vq/desktop/privacy/privacy_state.h"
#include "vq/desktop/service_states.h"
#include "vq/desktop/startup_status.h"

namespace vq::desktop::states {

inline constexpr StateKey<account::AccountState> kAccount{"AccountState"};
inline constexpr StateKey<privacy::PrivacyState> kPrivacy{"PrivacyState"};
inline constexpr StateKey<NoticesState> kNotices{"NoticesState"};
inline constexpr StateKey<StartupState> kStartup{"StartupState"};
inline constexpr StateKey<UpdateState> kUpdate{"UpdateState"};

}  // namespace vq::desktop::states
