#pragma once
// The handler frame shared by the desktop and the application command handlers: a page call (the
// invoke), the registry of long-lived states, and a table of command arms. Each arm names the
// states and arguments its command reads; the frame looks the states up and reads every argument
// before the body runs, so the page gets the same texts for a missing state, a missing key or an
// ill-typed value whichever body is plugged in. A command without a body answers "Command {} not
// found" until its owner registers one.
//
// Threads: the registry may be used from any thread. A table is built once at start-up and is then
// only read; `handle` may be called from any thread (inline arms run on the caller's thread, task
// arms on the spawner's, a task of a named sequence on that sequence's).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "vq/core/command_args.h"
#include "vq/core/strict_json.h"

namespace vq::desktop {

// A long-lived state's registry name together with its type. Code names a state only through its
// key (`states::kLibrary`), so a misspelt name does not compile and a lookup always asks for the type
// the state was registered with.
template <class T>
struct StateKey {
  std::string_view name;
};

// Long-lived states by name ("Library", "AudioState", ...), registered and looked up by their keys.
// Registering a name a second time keeps the first value. Lookups are checked against the registered
// type.
class StateRegistry {
 public:
  template <class T>
  void manage(StateKey<T> key, std::type_identity_t<std::shared_ptr<T>> state) {
    std::lock_guard lock(mutex_);
    states_.try_emplace(std::string(key.name), Entry{std::type_index(typeid(T)), std::move(state)});
  }
  bool has(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return states_.find(name) != states_.end();
  }
  // The state, or null when nothing of that name and type is registered.
  template <class T>
  std::shared_ptr<T> get(StateKey<T> key) const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(key.name);
    if (it == states_.end() || it->second.type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }
  // Names in registration order are not kept; this lists them sorted, for diagnostics and tests.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::type_index type;
    std::shared_ptr<void> value;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry, std::less<>> states_;  // guarded by mutex_
};

// One page call as the handlers see it. `reply` is called exactly once by the arm or its task.
struct Invoke {
  std::string command;
  json::Value payload = json::Value::object();
  bool bytes_payload = false;  // the page sent raw bytes; no command accepts them
  std::string window_label;    // "main", "reader" or "about"
  std::shared_ptr<StateRegistry> states;
  std::function<void(const CommandResult&)> reply;
};

// The argument types of the command tables.
enum class ArgType {
  kText,        // a JSON string
  kInteger,     // signed 64-bit
  kUnsigned,    // unsigned 32-bit
  kUnsigned64,  // unsigned 64-bit
  kNumber,      // any number, read as a 32-bit float
  kBoolean,
  kRecord,  // an object read by its owner's reader (see `record`)
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;
  // For kRecord (and for texts with a fixed set of values): the reader. Null means "any JSON
  // object" for records and "any string" for texts. It returns nothing but may fail with its reason.
  std::function<Result<void>(const json::Value&)> check = nullptr;
};

struct StateSpec {
  template <class T>
  constexpr StateSpec(std::string_view field_name, StateKey<T> key) : field(field_name), state(key.name) {}
  std::string_view field;  // the parameter name reported when the state is missing
  std::string_view state;  // the registry name
};

enum class RunMode { kInline, kTask };

// What a body receives: the invoke, an argument reader over its payload and the looked-up states.
class CommandCall {
 public:
  CommandCall(const Invoke& invoke, const CommandArgs& args) : invoke_(invoke), args_(args) {}
  const Invoke& invoke() const { return invoke_; }
  const CommandArgs& args() const { return args_; }
  template <class T>
  std::shared_ptr<T> state(StateKey<T> key) const {
    return invoke_.states ? invoke_.states->get(key) : nullptr;
  }

 private:
  const Invoke& invoke_;
  const CommandArgs& args_;
};

using CommandBody = std::function<CommandResult(const CommandCall&)>;

struct CommandSpec {
  std::string_view name;
  RunMode run = RunMode::kInline;
  std::vector<StateSpec> states;
  std::vector<ArgSpec> args;
  // For a task: the worker sequence it joins. Tasks of one sequence run one at a time in arrival
  // order, so a later call on the same data (a list after a save) never overtakes an earlier one.
  // Empty: any worker, overlapping other tasks.
  std::string_view sequence = {};
};

// Runs a task arm somewhere else (the asynchronous runtime's worker pool).
using TaskSpawner = std::function<void(std::function<void()>)>;
// Makes the spawner of the worker sequence `name`: what it is given runs one at a time, in order.
using SequenceMaker = std::function<TaskSpawner(std::string_view name)>;

// "Command {} not found".
std::string command_not_found_text(std::string_view name);

class CommandTable {
 public:
  // `sequences` is asked once per sequence name of the specs; without it those tasks go to `spawn`.
  CommandTable(std::vector<CommandSpec> specs, TaskSpawner spawn, const SequenceMaker& sequences = nullptr);

  // Plugs a body into the arm of `name`; false when the table has no such name.
  bool set_body(std::string_view name, CommandBody body);
  // Replaces the check of a record or text argument wherever `key` of `name` is read.
  bool set_check(std::string_view name, std::string_view key,
                 std::function<Result<void>(const json::Value&)> check);

  // True when an arm took the invoke (the arm or its task answers it); false when no arm matches,
  // and the invoke is then left untouched and unanswered for the caller.
  bool handle(Invoke&& invoke) const;

  const std::vector<CommandSpec>& specs() const { return specs_; }
  const CommandSpec* find(std::string_view name) const;

 private:
  struct Arm {
    CommandSpec spec;
    CommandBody body;
    std::shared_ptr<const TaskSpawner> sequence;  // null: the table's spawner
  };
  // Reads states and arguments, then runs the body (or answers "Command {} not found").
  static CommandResult run_arm(const Arm& arm, const Invoke& invoke);

  std::vector<CommandSpec> specs_;
  std::map<std::string, Arm, std::less<>> arms_;
  TaskSpawner spawn_;
};

// Readers used by the tables, with the JSON reader's texts.
Result<void> check_argument(const ArgSpec& spec, const json::Value& value);
// A check for a text that must be one of `variants` ("unknown variant `x`, expected `a` or `b`").
std::function<Result<void>(const json::Value&)> variant_check(std::vector<std::string_view> variants);
// A check for an array whose every item passes `item` (null `item`: anything).
std::function<Result<void>(const json::Value&)> array_check(
    std::function<Result<void>(const json::Value&)> item = nullptr, std::optional<size_t> exact_length = {});

}  // namespace vq::desktop
