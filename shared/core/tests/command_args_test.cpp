/*
 * Checks how a command reads its named arguments from a JSON payload, and what a caller gets back
 * when a command body throws. CommandArgs pairs a command name with a payload, and each lookup
 * takes a key and a reader function; a failure of either comes back as an error whose message
 * names both the argument and the command. guard_command wraps the whole body, so exceptions
 * become error results there.
 */
#include "vq/core/command_args.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "vq/core/command_guard.h"

namespace vq {
namespace {

TEST(CommandArgsTest, FrameTexts) {
  auto payload = *json::parse(R"({"id": -3, "title": null, "name": "x"})");
  CommandArgs args("script_get", payload);
  auto missing = args.required("body", json::read_string);
  EXPECT_EQ(missing.error().message,
            "invalid args `body` for command `script_get`: command script_get missing required key body");
  auto negative = args.required("id", json::read_integer<uint64_t>);
  EXPECT_EQ(negative.error().message,
            "invalid args `id` for command `script_get`: invalid value: integer `-3`, expected u64");
  auto null_required = args.required("title", json::read_string);
  EXPECT_EQ(null_required.error().message,
            "invalid args `title` for command `script_get`: invalid type: null, expected a string");
  // Null and absent both succeed with an empty inner value, so the outer result must be tested
  // before the inner one.
  auto null_optional = args.optional("title", json::read_string);
  ASSERT_TRUE(null_optional);
  EXPECT_FALSE(null_optional->has_value());
  EXPECT_FALSE(args.optional("absent", json::read_string)->has_value());
  EXPECT_EQ(args.required("name", json::read_string).value(), "x");
  EXPECT_EQ(args.state_not_managed("library").message,
            "state not managed for field `library` on command `script_get`. You must call `.manage()` before "
            "using this command");

  // A payload that isn't an object reports the key as missing, not a type error.
  auto not_object = *json::parse("[1]");
  CommandArgs bad("prefs_set", not_object);
  EXPECT_EQ(bad.required("prefs", json::read_string).error().message,
            "invalid args `prefs` for command `prefs_set`: command prefs_set missing required key prefs");
}

TEST(CommandGuardTest, EveryThrownFailureGetsOneAnswer) {
  // The return type is spelled out because a lambda that only throws would deduce void, which
  // can't convert to this function type.
  const std::vector<std::function<CommandResult()>> bodies = {
      []() -> CommandResult { throw std::bad_alloc(); },
      []() -> CommandResult { throw std::runtime_error("disk on fire"); },
      []() -> CommandResult { throw 7; },
  };
  for (const auto& body : bodies) {
    auto answer = guard_command("reader_apply", body);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "internal error");
  }
  EXPECT_EQ(guard_command("reader_apply", [] { return CommandResult(nullptr); })->dump(), "null");
}

}  // namespace
}  // namespace vq
