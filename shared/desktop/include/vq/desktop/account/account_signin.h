#pragma once
// Browser sign-in with PKCE and the deep-link callback that ends it. start_oauth_sign_in keeps a
// pending sign-in and opens the authorize address; handle_deep_link checks a delivered
// "velmora-quilex://auth/callback" link strictly, takes the pending sign-in and posts
// complete_sign_in, which exchanges the code and starts the session (or, for a deletion re-check,
// confirms the same account answered). handle_deep_link may run on any thread, the window loop
// included: it only takes the state lock briefly and posts the exchange. The other functions block
// their thread for the requests they make.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "vq/base/result.h"
#include "vq/core/command_args.h"
#include "vq/core/task_pool.h"
#include "vq/desktop/account/account_service.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

// Starts a browser on an address. "default" hands it to the desktop's default handler; "edge" and
// "chrome" start those browsers by program name. Any thread.
class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  virtual Result<void> open(std::string_view browser, const std::string& url) = 0;
};
// "default" through platform::open_url; otherwise posix_spawnp with an argument list, never a
// shell: "microsoft-edge" for edge, "google-chrome" for chrome. The child is reaped by a detached
// waiter.
std::unique_ptr<BrowserLauncher> make_spawn_browser_launcher();

inline constexpr std::string_view kUnknownBrowser = "unknown browser";
inline constexpr std::string_view kCouldNotOpenBrowser = "could not open the browser";
inline constexpr std::string_view kDeletionCheckOtherAccount = "deletion_check_other_account";
inline constexpr size_t kMaxDeepLinkBytes = 512;

// "{base}/auth/v1/authorize?provider=..&redirect_to=..&code_challenge=..&code_challenge_method=s256".
std::string authorize_url(const AccountConfig& config, std::string_view provider, std::string_view verifier,
                          std::string_view state);

Result<void> start_oauth_sign_in(AccountState& state, BrowserLauncher& launcher, SignInMethod method,
                                 std::string_view provider, std::string_view browser);
// Router-ready: argument `browser` (text). Null, or "unknown browser" / "could not open the browser".
CommandResult account_start_google(AccountState& state, BrowserLauncher& launcher, const CommandArgs& args);
CommandResult account_start_microsoft(AccountState& state, BrowserLauncher& launcher,
                                      const CommandArgs& args);

// The code and state of a well-formed callback link, before the pending sign-in is consulted.
struct CallbackParams {
  std::string code;
  std::string state;
};
// Steps 1-9 of the callback check: the link's form alone.
std::variant<CallbackParams, CallbackRejection> parse_callback_link(std::string_view link,
                                                                    std::string_view scheme);

// Checks the link; an accepted one calls show_main (may be empty) and posts complete_sign_in to
// `workers`. A refused one goes through reject_deep_link.
void handle_deep_link(AccountState& state, TaskPool& workers, std::string_view link,
                      const std::function<void()>& show_main);
// Logs the reason, counts it (saturating) and publishes the status.
void reject_deep_link(AccountState& state, CallbackRejection reason);
// The exchange and what follows it; its outcome reaches the page only through the status.
void complete_sign_in(AccountState& state, const std::string& code, const std::string& verifier,
                      bool for_deletion);
// The new tokens must belong to the signed-in account: then they replace the session and the
// deletion is verified now; otherwise "deletion_check_other_account" and the session stays.
Result<void> check_account_deletion(AccountState& state, const TokenResponse& tokens);

// Ends a sign-in whose tokens arrived (browser or e-mailed code): starts the session, then checks
// the account; the page learns the outcome only through the status, published either way.
void start_signed_in_session(AccountState& state, const TokenResponse& tokens);

// Fresh verifier and state (43-character tokens of 32 random bytes each).
Result<PendingSignIn> new_pending_sign_in(AccountState& state, SignInMethod method);

}  // namespace vq::account
