/*
 * Parses JSON into a Value tree that keeps member order and repeated keys, so that later readers
 * can report duplicates which a map would hide. parse feeds the library's SAX events to
 * TreeBuilder, which assembles the tree. The read functions and RecordReader then check values
 * against an expected shape and return the first mismatch as an error. Those errors share describe
 * and expected_one_of for their wording. Conversions to and from the library's own type, and the
 * shortest text for floats, complete it.
 */
#include "vq/core/strict_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "vq/base/ascii.h"

namespace vq::json {
namespace {

// Counts open containers, so the 129th nested array or object is refused. This also bounds the
// recursion of to_nlohmann on parsed values.
constexpr size_t kMaxDepth = 128;

// Builds a Value tree from nlohmann's SAX events with an explicit stack, keeping duplicate keys.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return add(Value::null()); }
  bool boolean(bool b) { return add(Value::boolean(b)); }
  bool number_integer(json::number_integer_t i) { return add(Value::integer(i)); }
  bool number_unsigned(json::number_unsigned_t u) { return add(Value::unsigned_integer(u)); }
  bool number_float(json::number_float_t d, const std::string&) { return add(Value::number(d)); }
  // The SAX interface passes a mutable string, so its buffer can be moved into the tree without a
  // copy.
  bool string(std::string& s) { return add(Value::string(std::move(s))); }
  // JSON text has no binary values; returning false would stop the parse.
  bool binary(json::binary_t&) { return false; }
  bool start_object(size_t) { return open(Value::object()); }
  // Stores the key until its value is complete, which may be after a whole nested container. The
  // slot belongs to the innermost open object.
  bool key(std::string& k) {
    pending_keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  // Keeps the byte position and drops the library's own message. Returning false makes sax_parse
  // return false too.
  bool parse_error(size_t position, const std::string&, const nlohmann::detail::exception&) {
    error_ = "invalid JSON at byte " + std::to_string(position);
    return false;
  }

  std::optional<Value> take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  // Puts a finished value, scalar or closed container, where it belongs: into the innermost open
  // container, or at the root if none is open. Members are appended without looking for the same
  // key, which is how duplicates survive.
  bool add(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& parent = stack_.back();
    if (parent.is_object()) {
      parent.members().emplace_back(std::move(pending_keys_.back()), std::move(v));
    } else {
      parent.items().push_back(std::move(v));
    }
    return true;
  }
  // Pushes onto both stacks together. A container is attached to its parent in close(), not here.
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(std::move(v));
    pending_keys_.emplace_back();
    return true;
  }
  bool close() {
    // The container must leave both stacks before add() runs, so that add() sees the parent and
    // the parent's key. For {"a":{"b":1}}, closing the inner object uncovers "a" again, and the
    // object is stored under it.
    Value done = std::move(stack_.back());
    stack_.pop_back();
    pending_keys_.pop_back();
    return add(std::move(done));
  }

  std::vector<Value> stack_;
  // One slot for each entry of stack_. The slot of an array stays empty and exists to keep the two
  // in step.
  std::vector<std::string> pending_keys_;
  std::optional<Value> root_;
  std::string error_;
};

// Plain decimal text of a double, shortest digits that read back the same, as Rust prints floats:
// no exponent, and ".0" added to whole numbers.
std::string float_text(double d) {
  // NaN and infinities have no exponent part, so they must be handled before the splitting below.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  // Scientific form gives the shortest digits and the exponent apart, so the point can be placed
  // by hand. The buffer is ample for any double in this form.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  int exponent = std::atoi(sci.c_str() + e + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out;
  // 1500 prints as 1.5e+03: digits "15", point 4, two zeros added, result "1500.0". 12.5 has
  // digits "125" and point 2, so it is split into "12.5". 0.0025 has digits "25" and point -2,
  // giving "0." then "00" then "25".
  int point = exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  return negative ? "-" + out : out;
}

std::string debug_string(const std::string& s) {
  std::string out = "\"";
  // Reading the bytes as unsigned keeps the value given to %x from being sign-extended.
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (ascii::is_control(static_cast<char>(c))) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

Value Value::boolean(bool b) {
  Value v;
  v.kind_ = Kind::kBool;
  v.bool_ = b;
  return v;
}
// Non-negative numbers are stored as kUint, so a value made here as kInt is below zero. The number
// 5 thus has the same kind whether it came in signed or unsigned.
Value Value::integer(int64_t i) {
  if (i >= 0) return unsigned_integer(static_cast<uint64_t>(i));
  Value v;
  v.kind_ = Kind::kInt;
  v.int_ = i;
  return v;
}
Value Value::unsigned_integer(uint64_t u) {
  Value v;
  v.kind_ = Kind::kUint;
  v.uint_ = u;
  return v;
}
Value Value::number(double d) {
  Value v;
  v.kind_ = Kind::kFloat;
  v.float_ = d;
  return v;
}
Value Value::string(std::string s) {
  Value v;
  v.kind_ = Kind::kString;
  v.string_ = std::move(s);
  return v;
}
Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kArray;
  v.items_ = std::move(items);
  return v;
}
Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

// Integers beyond 2^53 may be rounded. Other kinds give 0, which looks like a real number, so
// check is_number() first, as read_f32 does.
double Value::as_double() const {
  switch (kind_) {
    case Kind::kInt:
      return static_cast<double>(int_);
    case Kind::kUint:
      return static_cast<double>(uint_);
    case Kind::kFloat:
      return float_;
    default:
      return 0;
  }
}

// Returns the first match if a key is repeated, and nullptr if the key is missing or this is not
// an object. The pointer refers into this value.
const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  for (const auto& [k, v] : members_) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Returns either the complete tree or a kInvalidInput error. The final true argument of sax_parse
// makes anything but whitespace after the root value an error.
Result<Value> parse(std::string_view text) {
  TreeBuilder builder;
  bool parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                          nlohmann::json::input_format_t::json, true);
  if (!parsed) {
    // The builder has a message for syntax and depth errors; the general text covers a stop
    // without one.
    std::string message = builder.error().empty() ? "invalid JSON" : builder.error();
    return unexpected(ErrorCode::kInvalidInput, message);
  }
  auto root = builder.take();
  if (!root) return unexpected(ErrorCode::kInvalidInput, "invalid JSON");
  return std::move(*root);
}

// The kind of number is kept, so an unsigned value above the int64_t range is not changed on the
// way.
nlohmann::ordered_json to_nlohmann(const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      return nullptr;
    case Kind::kBool:
      return value.bool_value();
    case Kind::kInt:
      return value.int_value();
    case Kind::kUint:
      return value.uint_value();
    case Kind::kFloat:
      return value.float_value();
    case Kind::kString:
      return value.string_value();
    case Kind::kArray: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : value.items()) out.push_back(to_nlohmann(item));
      return out;
    }
    case Kind::kObject: {
      auto out = nlohmann::ordered_json::object();
      // Assignment by key merges duplicates: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}, with the
      // last value in the first position. find() would return 1 for the same object.
      for (const auto& [k, v] : value.members()) out[k] = to_nlohmann(v);
      return out;
    }
  }
  return nullptr;
}

// The default case maps null, and the library's binary and discarded types, to null.
Value from_nlohmann(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return Value::boolean(value.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value::integer(value.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return Value::unsigned_integer(value.get<uint64_t>());
    case nlohmann::json::value_t::number_float:
      return Value::number(value.get<double>());
    case nlohmann::json::value_t::string:
      return Value::string(value.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      for (const auto& item : value) items.push_back(from_nlohmann(item));
      return Value::array(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::vector<Value::Member> members;
      for (const auto& [k, v] : value.items()) members.emplace_back(k, from_nlohmann(v));
      return Value::object(std::move(members));
    }
    default:
      return Value::null();
  }
}

// Names the actual value in an error. A float that is whole prints as `3.0`, which tells it apart
// from integer `3`. Arrays and objects are named without their content.
std::string describe(const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return value.bool_value() ? "boolean `true`" : "boolean `false`";
    case Kind::kInt:
      return "integer `" + std::to_string(value.int_value()) + "`";
    case Kind::kUint:
      return "integer `" + std::to_string(value.uint_value()) + "`";
    case Kind::kFloat:
      return "floating point `" + float_text(value.float_value()) + "`";
    case Kind::kString:
      return "string " + debug_string(value.string_value());
    case Kind::kArray:
      return "sequence";
    case Kind::kObject:
      return "map";
  }
  return "value";
}

// No names give "there are no fields", two give "`a` or `b`", and three give "one of `a`, `b`,
// `c`".
std::string expected_one_of(std::span<const std::string_view> names) {
  auto quoted = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// For the number 5 where text was needed, this gives "invalid type: integer `5`, expected a
// string".
Error invalid_type(const Value& value, std::string_view expected) {
  return Error(ErrorCode::kInvalidInput,
               "invalid type: " + describe(value) + ", expected " + std::string(expected));
}
Error invalid_value(const Value& value, std::string_view expected) {
  return Error(ErrorCode::kInvalidInput,
               "invalid value: " + describe(value) + ", expected " + std::string(expected));
}
// The length is the count actually found, and expected describes the allowed one.
Error invalid_length(size_t length, std::string_view expected) {
  return Error(ErrorCode::kInvalidInput,
               "invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}
Error missing_field(std::string_view name) {
  return Error(ErrorCode::kInvalidInput, "missing field `" + std::string(name) + "`");
}
Error duplicate_field(std::string_view name) {
  return Error(ErrorCode::kInvalidInput, "duplicate field `" + std::string(name) + "`");
}
Error unknown_field(std::string_view name, std::span<const std::string_view> fields) {
  return Error(ErrorCode::kInvalidInput,
               "unknown field `" + std::string(name) + "`, expected " + expected_one_of(fields));
}
Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
  return Error(ErrorCode::kInvalidInput,
               "unknown variant `" + std::string(name) + "`, expected " + expected_one_of(variants));
}

Result<bool> read_bool(const Value& v) {
  if (v.kind() != Kind::kBool) return invalid_type(v, "a boolean");
  return v.bool_value();
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.string_value();
}

// Integers are accepted as well as floats, so both 3 and 3.0 give 3.0f.
Result<float> read_f32(const Value& v) {
  if (!v.is_number()) return invalid_type(v, "f32");
  return static_cast<float>(v.as_double());
}

// Returns the position in variants, so callers depend on the order of that list. A variant may be
// a plain string or an object with one member whose value is null: "a" and {"a":null} give the
// same index.
Result<size_t> read_variant(const Value& v, std::span<const std::string_view> variants) {
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.string_value();
  } else if (v.is_object() && v.members().size() == 1) {
    name = &v.members()[0].first;
    const Value& content = v.members()[0].second;
    for (size_t i = 0; i < variants.size(); ++i) {
      if (variants[i] == *name) {
        if (!content.is_null()) return invalid_type(content, "unit variant");
        return i;
      }
    }
    // An unknown name is reported whatever its content, since the content is checked only after a
    // match.
    return unknown_variant(*name, variants);
  } else {
    return invalid_type(v, "string or map");
  }
  for (size_t i = 0; i < variants.size(); ++i) {
    if (variants[i] == *name) return i;
  }
  return unknown_variant(*name, variants);
}

// The order of fields matters when arrays are allowed, because item i is read by field i.
RecordReader::RecordReader(std::string_view record_name, std::vector<RecordField> fields, bool allow_array)
    : record_name_(record_name), fields_(std::move(fields)), allow_array_(allow_array) {}

std::string RecordReader::shape() const {
  return "struct " + record_name_ + " with " + std::to_string(fields_.size()) + " elements";
}

// Runs each field's reader as soon as its value is met. If a later value fails, the earlier
// readers have already run, so a caller must not use their results after an error.
Result<void> RecordReader::read(const Value& v) const {
  std::vector<bool> present(fields_.size(), false);
  if (v.is_object()) {
    for (const auto& [key, member] : v.members()) {
      size_t index = fields_.size();
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].key == key) {
          index = i;
          break;
        }
      }
      if (index == fields_.size()) {
        std::vector<std::string_view> keys;
        keys.reserve(fields_.size());
        for (const auto& field : fields_) keys.push_back(field.key);
        // Unlike the two-key records of surveys, an unknown key is an error here, and the message
        // lists the known keys.
        return unknown_field(key, keys);
      }
      // Tested before the reader runs, so a repeated key cannot overwrite the first value.
      if (present[index]) return duplicate_field(key);
      present[index] = true;
      VQ_TRY_VOID(fields_[index].read(member));
    }
  } else if (v.is_array() && allow_array_) {
    const auto& items = v.items();
    for (size_t i = 0; i < items.size(); ++i) {
      // With 3 fields and 5 items, the first 3 are read before this returns "invalid length 5". A
      // bad value among those is therefore reported in place of the length.
      if (i >= fields_.size()) return invalid_length(items.size(), "fewer elements in array");
      present[i] = true;
      VQ_TRY_VOID(fields_[i].read(items[i]));
    }
    // An array must supply every field, even those that an object may leave out.
    if (items.size() < fields_.size()) return invalid_length(items.size(), shape());
  } else {
    return invalid_type(v, "struct " + record_name_);
  }
  // After an array every field is present, so this matters for objects. With several missing, the
  // first in field order is reported.
  for (size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i].presence == Presence::kRequired && !present[i]) return missing_field(fields_[i].key);
  }
  return ok();
}

// The float overload of to_chars gives the shortest text that reads back as the same float.
// Non-finite values have no JSON number form and become null.
std::string f32_text(float value) {
  if (!std::isfinite(value)) return "null";
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

// For 0.1f this gives 0.1, while a direct cast to double would be written as 0.10000000149011612.
nlohmann::ordered_json f32_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The shortest single-precision digits, read as a double, are written back by nlohmann with the
  // same digits (any decimal of at most 9 significant digits survives a double round trip).
  return std::strtod(f32_text(value).c_str(), nullptr);
}

}  // namespace vq::json
