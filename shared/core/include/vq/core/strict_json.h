#pragma once
// Strict JSON reading. The tree keeps every object member in document order, duplicates included,
// so record readers can refuse duplicate and unknown keys; numbers keep their JSON kind (negative
// integer, non-negative integer, number with a fraction or exponent). The error texts are the ones
// the page and the stored formats rely on: "missing field `x`", "duplicate field `x`",
// "unknown field `x`, expected one of `a`, `b`, `c`", "invalid type: string \"x\", expected u32",
// "invalid value: integer `-1`, expected u16", "invalid length 2, expected struct X with 3 elements",
// "unknown variant `fr`, expected `es` or `en`".
// Everything here is pure; any thread.

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vq/base/result.h"

namespace vq::json {

enum class Kind { kNull, kBool, kInt, kUint, kFloat, kString, kArray, kObject };

class Value {
 public:
  using Member = std::pair<std::string, Value>;

  Value() = default;
  static Value null() { return {}; }
  static Value boolean(bool b);
  static Value integer(int64_t i);  // negative integers (and any signed value given by code)
  static Value unsigned_integer(uint64_t u);
  static Value number(double d);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_number() const { return kind_ == Kind::kInt || kind_ == Kind::kUint || kind_ == Kind::kFloat; }

  bool bool_value() const { return bool_; }
  int64_t int_value() const { return int_; }
  uint64_t uint_value() const { return uint_; }
  double float_value() const { return float_; }
  // The number as a double, whatever its kind.
  double as_double() const;
  const std::string& string_value() const { return string_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }
  std::vector<Value>& items() { return items_; }
  std::vector<Member>& members() { return members_; }

  // The first member named `key`, or null when absent or when this is not an object.
  const Value* find(std::string_view key) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double float_ = 0;
  std::string string_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

// Parses one JSON text (RFC 8259; nesting deeper than 128 is refused). Trailing non-space text fails.
Result<Value> parse(std::string_view text);

// Converts to nlohmann's tree (a duplicate key keeps its last value) and back.
nlohmann::ordered_json to_nlohmann(const Value& value);
Value from_nlohmann(const nlohmann::ordered_json& value);

// ---- Error texts -------------------------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const Value& value);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; "there are no fields" for none.
std::string expected_one_of(std::span<const std::string_view> names);

Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);
Error invalid_length(size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error unknown_field(std::string_view name, std::span<const std::string_view> fields);
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// ---- Typed reads -------------------------------------------------------------------------------

Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
// Any JSON number, narrowed to single precision.
Result<float> read_f32(const Value& v);

template <class T>
constexpr std::string_view integer_type_name() {
  if constexpr (std::same_as<T, uint8_t>)
    return "u8";
  else if constexpr (std::same_as<T, uint16_t>)
    return "u16";
  else if constexpr (std::same_as<T, uint32_t>)
    return "u32";
  else if constexpr (std::same_as<T, uint64_t>)
    return "u64";
  else if constexpr (std::same_as<T, int8_t>)
    return "i8";
  else if constexpr (std::same_as<T, int16_t>)
    return "i16";
  else if constexpr (std::same_as<T, int32_t>)
    return "i32";
  else
    return "i64";
}

// A JSON integer within T's range. A fraction gives "invalid type", a value outside the range
// "invalid value".
template <std::integral T>
Result<T> read_integer(const Value& v) {
  constexpr std::string_view name = integer_type_name<T>();
  if (v.kind() == Kind::kUint) {
    if (v.uint_value() > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, name);
    return static_cast<T>(v.uint_value());
  }
  if (v.kind() == Kind::kInt) {
    int64_t i = v.int_value();
    if constexpr (std::is_unsigned_v<T>) {
      if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, name);
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, name);
    }
    return static_cast<T>(i);
  }
  return invalid_type(v, name);
}

// Null gives none; anything else goes through `read`.
template <class F>
auto read_optional(const Value& v, F&& read)
    -> Result<std::optional<typename std::invoke_result_t<F, const Value&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Value&>::value_type;
  if (v.is_null()) return std::optional<T>();
  auto r = read(v);
  if (!r) return std::move(r).error();
  return std::optional<T>(std::move(r).value());
}

// An enumeration given as a string, or as an object with exactly one key naming the value and a
// null value. Returns the index into `variants`.
Result<size_t> read_variant(const Value& v, std::span<const std::string_view> variants);

enum class Presence { kRequired, kOptional };

// One field of a record: its key, how its value is read (into the caller's record) and whether it
// must be given.
struct RecordField {
  std::string_view key;
  std::function<Result<void>(const Value&)> read;
  Presence presence = Presence::kRequired;
};

// Reads a record from an object (each key once, every key known) or, when `allow_array` is set,
// from an array read positionally in field order. Each given field's `read` is called with its value
// in document order; the first failure ends the read. After a successful walk the first required
// field (in field order) that was not given fails the read with "missing field `x`".
class RecordReader {
 public:
  RecordReader(std::string_view record_name, std::vector<RecordField> fields, bool allow_array = true);

  Result<void> read(const Value& v) const;
  // The shape named in type and length failures: "struct Name with N elements" / "struct Name".
  std::string shape() const;

 private:
  std::string record_name_;
  std::vector<RecordField> fields_;
  bool allow_array_;
};

// Stores a read value in its field or passes the reader's failure on; for a field's `read`.
template <class T, class U>
Result<void> assign(T& field, Result<U> read) {
  if (!read) return std::move(read).error();
  field = std::move(read).value();
  return ok();
}

// ---- Writing -----------------------------------------------------------------------------------

// The shortest decimal text that reads back as the same single-precision value; "null" when not
// finite.
std::string f32_text(float value);
// A JSON value holding `value` so that nlohmann writes the shortest single-precision text
// (null when not finite).
nlohmann::ordered_json f32_json(float value);

// The value, or null when there is none.
template <class T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace vq::json
