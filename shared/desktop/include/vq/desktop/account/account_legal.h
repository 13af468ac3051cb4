#pragma once
// The legal texts the account has to accept, the texts in force, and their acceptance with the age
// confirmation. The commands block their thread for the requests (run them on the worker pool).

#include <optional>
#include <string>
#include <vector>

#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"
#include "vq/desktop/account/account_state.h"

namespace vq::account {

inline constexpr size_t kMaxLegalBodyBytes = 200'000;

struct LegalText {
  std::string id;
  std::string kind;
  std::string version;
  std::string title;
  std::string body;
  bool operator==(const LegalText&) const = default;
};

// An array of objects (the five keys once each, others skipped) or five-string arrays; none for
// anything else, as a whole.
std::optional<std::vector<LegalText>> read_legal_texts(const json::Value& reply);
nlohmann::ordered_json write_legal_texts(const std::vector<LegalText>& texts);

// Router-ready commands.
CommandResult account_legal_texts(AccountState& state, const CommandArgs& args);
CommandResult account_legal_current(AccountState& state, const CommandArgs& args);
// `ageConfirmed` (boolean).
CommandResult account_accept_legal(AccountState& state, const CommandArgs& args);

}  // namespace vq::account
