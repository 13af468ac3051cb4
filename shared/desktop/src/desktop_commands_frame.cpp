/*
 * Runs commands against a table that keeps one arm per command name. handle finds the arm, then
 * answers inline or through a spawner; either way the call goes through guard_command into
 * run_arm, which checks states, then arguments, then calls the body. The result goes to the reply
 * callback if there is one. The check builders here produce the extra tests that an argument spec
 * can carry.
 */
#include <utility>

#include "vq/core/command_guard.h"
#include "vq/desktop/command_frame.h"

namespace vq::desktop {

std::vector<std::string> StateRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, entry] : states_) out.push_back(name);
  return out;
}

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

Result<void> check_argument(const ArgSpec& spec, const json::Value& value) {
  // Keeps the error and discards the value, so readers of different types all fit the one return
  // type.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::move(r).error();
    return ok();
  };
  switch (spec.type) {
    case ArgType::kText:
      VQ_TRY_VOID(drop(json::read_string(value)));
      break;
    case ArgType::kInteger:
      return drop(json::read_integer<int64_t>(value));
    case ArgType::kUnsigned:
      return drop(json::read_integer<uint32_t>(value));
    case ArgType::kUnsigned64:
      return drop(json::read_integer<uint64_t>(value));
    case ArgType::kNumber:
      return drop(json::read_f32(value));
    case ArgType::kBoolean:
      return drop(json::read_bool(value));
    case ArgType::kRecord:
      // A spec with its own check decides the shape itself, which lets a record argument accept a
      // list.
      if (!spec.check && !value.is_object()) return json::invalid_type(value, "a map");
      break;
  }
  // Reached by text and record arguments; the number and boolean cases return from the switch, so
  // a check set on those is not consulted.
  if (spec.check) return spec.check(value);
  return ok();
}

// The vector is moved into the check but its entries are views, so the text they point at must
// outlive the returned function.
std::function<Result<void>(const json::Value&)> variant_check(std::vector<std::string_view> variants) {
  return [variants = std::move(variants)](const json::Value& v) -> Result<void> {
    auto r = json::read_variant(v, variants);
    if (!r) return std::move(r).error();
    return ok();
  };
}

// Tests the type, then the length, then the elements in order, stopping at the first failure. With
// an exact length of 2, a list of one is refused for its length before its element is looked at.
// Without an item check, elements are not examined.
std::function<Result<void>(const json::Value&)> array_check(
    std::function<Result<void>(const json::Value&)> item, std::optional<size_t> exact_length) {
  return [item = std::move(item), exact_length](const json::Value& v) -> Result<void> {
    if (!v.is_array()) {
      return json::invalid_type(v, exact_length ? "an array of length " + std::to_string(*exact_length)
                                                : std::string("a sequence"));
    }
    if (exact_length && v.items().size() != *exact_length) {
      return json::invalid_length(v.items().size(), "an array of length " + std::to_string(*exact_length));
    }
    if (item) {
      for (const auto& element : v.items()) VQ_TRY_VOID(item(element));
    }
    return ok();
  };
}

CommandTable::CommandTable(std::vector<CommandSpec> specs, TaskSpawner spawn, const SequenceMaker& sequences)
    : specs_(std::move(specs)), spawn_(std::move(spawn)) {
  // Remembers the spawner made for each sequence name, so specs that share a name share one queue.
  // Asking the maker again for the second spec could give it a queue of its own and lose the
  // ordering.
  std::map<std::string, std::shared_ptr<const TaskSpawner>, std::less<>> made;
  for (const auto& spec : specs_) {
    std::shared_ptr<const TaskSpawner> sequence;
    if (spec.run == RunMode::kTask && !spec.sequence.empty() && sequences) {
      auto it = made.find(spec.sequence);
      if (it == made.end())
        it = made.emplace(std::string(spec.sequence),
                          std::make_shared<const TaskSpawner>(sequences(spec.sequence)))
                 .first;
      sequence = it->second;
    }
    arms_.emplace(std::string(spec.name), Arm{spec, nullptr, std::move(sequence)});
  }
}

bool CommandTable::set_body(std::string_view name, CommandBody body) {
  auto it = arms_.find(name);
  if (it == arms_.end()) return false;
  it->second.body = std::move(body);
  return true;
}

bool CommandTable::set_check(std::string_view name, std::string_view key,
                             std::function<Result<void>(const json::Value&)> check) {
  auto it = arms_.find(name);
  if (it == arms_.end()) return false;
  for (auto& arg : it->second.spec.args) {
    if (arg.key == key) {
      arg.check = std::move(check);
      return true;
    }
  }
  return false;
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = arms_.find(name);
  return it == arms_.end() ? nullptr : &it->second.spec;
}

CommandResult CommandTable::run_arm(const Arm& arm, const Invoke& invoke) {
  CommandArgs args(invoke.command, invoke.payload);
  for (const auto& state : arm.spec.states) {
    if (!invoke.states || !invoke.states->has(state.state)) return args.state_not_managed(state.field);
  }
  for (const auto& spec : arm.spec.args) {
    // Tested inside the loop, so a bytes payload is refused for commands that take arguments,
    // naming the first key, and let through for those that take none.
    if (invoke.bytes_payload) {
      return args.invalid_args(spec.key, "command " + invoke.command + " expected a value for key " +
                                             std::string(spec.key) +
                                             " but the IPC call used a bytes payload");
    }
    auto check = [&spec](const json::Value& v) { return check_argument(spec, v); };
    // The value read here is thrown away and only the verdict kept; the body reads the argument
    // again from the same payload.
    Result<void> read = spec.optional ? [&]() -> Result<void> {
      auto r = args.optional(spec.key, [&](const json::Value& v) -> Result<bool> {
        VQ_TRY_VOID(check(v));
        return true;
      });
      if (!r) return std::move(r).error();
      return ok();
    }()
        : [&]() -> Result<void> {
            auto r = args.required(spec.key, [&](const json::Value& v) -> Result<bool> {
              VQ_TRY_VOID(check(v));
              return true;
            });
            if (!r) return std::move(r).error();
            return ok();
          }();
    if (!read) return std::move(read).error();
  }
  if (!arm.body) return Error(ErrorCode::kNotFound, command_not_found_text(invoke.command));
  CommandCall call(invoke, args);
  return arm.body(call);
}

// False means the name is unknown; the call has not been moved from or replied to, so the caller
// can still pass it on.
bool CommandTable::handle(Invoke&& invoke) const {
  auto it = arms_.find(invoke.command);
  if (it == arms_.end()) return false;
  const Arm* arm = &it->second;
  // The catch-all at the top of every arm: nothing escapes into the shell's callback or a pool thread.
  auto answer = [arm](const Invoke& call) {
    CommandResult result = guard_command(call.command, [&] { return run_arm(*arm, call); });
    if (call.reply) call.reply(result);
  };
  // An arm's own sequence wins over the shared spawner. If the chosen one is empty, the task runs
  // inline on the calling thread.
  const TaskSpawner* spawner = arm->sequence && *arm->sequence ? arm->sequence.get() : &spawn_;
  if (arm->spec.run == RunMode::kTask && *spawner) {
    // Sharing the moved call keeps the task copyable and the data alive after handle returns. The
    // task also holds a pointer to the arm, so the table must outlive queued work.
    auto moved = std::make_shared<Invoke>(std::move(invoke));
    (*spawner)([answer, moved] { answer(*moved); });
  } else {
    answer(invoke);
  }
  return true;
}

}  // namespace vq::desktop
