#pragma once
// Server notices: the account service's "current_notices" reply accepted all or nothing, the link
// rule against this build's notice domain, and the command that keeps the last accepted list in
// NoticesState. notices_server blocks (one request); run it on a worker. Any thread.

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "vq/core/command_args.h"
#include "vq/desktop/account/account_state.h"
#include "vq/desktop/service_states.h"

namespace vq::desktop {

// The build setting notice_link_domain: lower case, no scheme, port or trailing dot.
std::string_view notice_link_domain();

// Trimmed: 1 to `limit` characters, no control character but a line feed.
bool is_clean_text(std::string_view text, size_t limit);
// At most 300 characters; https; host `domain` or a subdomain of it; no user, no password, no port
// (an explicit 443 is the default and so no port).
bool notice_link_passes(std::string_view link, std::string_view domain);

// Every element an object of the six keys, each at most once; "server" for anything else, more than
// 20 notices or a broken rule.
Result<std::vector<ServerNotice>> accept_notices(const json::Value& reply, std::string_view domain);
// [{"id","kind","title","body","link","visibleFrom"}].
nlohmann::ordered_json notices_json(const std::vector<ServerNotice>& notices);

// Command "notices_server": fetches, accepts and keeps the list; a failure keeps the previous one.
CommandResult notices_server(account::AccountState& account, NoticesState& notices, std::string_view domain);

}  // namespace vq::desktop
