#pragma once
// The command frame's argument reading: every command body receives its arguments through this, so
// the page sees one set of texts for a missing key, a value of the wrong type and a missing state.
// A command answers with CommandResult: a JSON value (null when there is nothing to return) or one
// failure text. Pure; any thread.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "vq/core/strict_json.h"

namespace vq {

using CommandResult = Result<nlohmann::ordered_json>;

class CommandArgs {
 public:
  // `payload` is the call's argument object; it must outlive this reader.
  CommandArgs(std::string_view command, const json::Value& payload) : command_(command), payload_(payload) {}

  std::string_view command() const { return command_; }
  const json::Value& payload() const { return payload_; }

  // The member under `key` read by `read(const json::Value&) -> Result<T>`. A missing key (or a
  // payload that is not an object) fails with "invalid args `key` for command `name`: command name
  // missing required key key"; a reader failure with "invalid args `key` for command `name`: reason".
  // Null is passed to `read`, which decides whether it is acceptable.
  template <class F>
  auto required(std::string_view key, F&& read) const -> std::invoke_result_t<F, const json::Value&> {
    const json::Value* member = payload_.find(key);
    if (member == nullptr) {
      return invalid_args(key,
                          "command " + std::string(command_) + " missing required key " + std::string(key));
    }
    auto value = read(*member);
    if (!value) return invalid_args(key, value.error().message);
    return value;
  }

  // The member under `key`, none when the key is missing or its value is null.
  template <class F>
  auto optional(std::string_view key, F&& read) const
      -> Result<std::optional<typename std::invoke_result_t<F, const json::Value&>::value_type>> {
    using T = typename std::invoke_result_t<F, const json::Value&>::value_type;
    const json::Value* member = payload_.find(key);
    if (member == nullptr || member->is_null()) return std::optional<T>();
    auto value = read(*member);
    if (!value) return invalid_args(key, value.error().message);
    return std::optional<T>(std::move(value).value());
  }

  // "invalid args `key` for command `name`: reason".
  Error invalid_args(std::string_view key, std::string_view reason) const {
    return Error(ErrorCode::kInvalidInput, "invalid args `" + std::string(key) + "` for command `" +
                                               std::string(command_) + "`: " + std::string(reason));
  }

  // "state not managed for field `field` on command `name`. You must call `.manage()` before using
  // this command".
  Error state_not_managed(std::string_view field) const {
    return Error(ErrorCode::kUnavailable, "state not managed for field `" + std::string(field) +
                                              "` on command `" + std::string(command_) +
                                              "`. You must call `.manage()` before using this command");
  }

 private:
  std::string_view command_;
  const json::Value& payload_;
};

}  // namespace vq
