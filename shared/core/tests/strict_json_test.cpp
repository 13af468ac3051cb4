/*
 * Runs JSON text through the strict parser and record reader and compares the outcome exactly,
 * down to the wording of each refusal. Text goes to parse, then a RecordReader passes members to
 * lambdas that assign into a Sample, and a failure in either stage comes back as the same kind of
 * error. The later tests call parse, read_integer and the float writers directly, to fix nesting
 * depth, integer limits and the printed form of floats.
 */
#include "vq/core/strict_json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vq::json {
namespace {

// A small record with the shapes the real records use: a required integer, a required enum, an
// optional text and a field with a default.
struct Sample {
  uint16_t width = 0;
  size_t mode = 0;
  std::optional<std::string> name;
  float level = 1.5f;
};

// The index in this array is what lands in mode: "strip" reads as 0 and "floating" as 1.
// Reordering it changes those numbers and the unknown-variant text.
constexpr std::string_view kModes[] = {"strip", "floating"};

// Entry order matters twice: an array input is matched by position, and the unknown-field message
// lists the names in this order. The lambdas write into s by reference, so s must outlive the
// read.
Result<Sample> read_sample(const Value& v) {
  Sample s;
  RecordReader reader(
      "Sample",
      {{"width", [&](const Value& m) { return assign(s.width, read_integer<uint16_t>(m)); }},
       {"mode", [&](const Value& m) { return assign(s.mode, read_variant(m, kModes)); }},
       {"name", [&](const Value& m) { return assign(s.name, read_optional(m, read_string)); }},
       {"level", [&](const Value& m) { return assign(s.level, read_f32(m)); }, Presence::kOptional}});
  VQ_TRY_VOID(reader.read(v));
  return s;
}

Result<Sample> read_sample_text(std::string_view text) {
  VQ_TRY(Value v, parse(text));
  return read_sample(v);
}

TEST(StrictJsonTest, AcceptedForms) {
  auto a = read_sample_text(R"({"width": 800, "mode": "floating", "name": null})");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->width, 800);
  EXPECT_EQ(a->mode, 1u);
  EXPECT_FALSE(a->name.has_value());
  EXPECT_FLOAT_EQ(a->level, 1.5f) << "default kept";

  // The positional form: 65535 is the top of uint16_t, and an enum may also be written as an
  // object whose one key is the variant and whose value is null.
  auto b = read_sample_text(R"([65535, {"strip": null}, "x", -42])");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->width, 65535);
  EXPECT_EQ(b->mode, 0u);
  EXPECT_EQ(b->name.value_or(""), "x");
  EXPECT_FLOAT_EQ(b->level, -42.0f) << "an integer reads as a float";
}

TEST(StrictJsonTest, RefusedWithExactTexts) {
  struct Row {
    const char* input;
    const char* message;
  };
  // How a number is written decides its error. 65536 is an integer out of range, so it is an
  // invalid value; 1e2 is whole but written as a float, so it is an invalid type, shown as
  // `100.0`.
  const Row rows[] = {
      {R"({"width": 1, "mode": "strip", "name": "n", "zoom": 1})",
       "unknown field `zoom`, expected one of `width`, `mode`, `name`, `level`"},
      {R"({"width": 1, "width": 2, "mode": "strip", "name": null})", "duplicate field `width`"},
      {R"({"width": 1, "name": null})", "missing field `mode`"},
      {R"({"mode": "strip"})", "missing field `width`"},
      {R"({"width": -1, "mode": "strip", "name": null})", "invalid value: integer `-1`, expected u16"},
      {R"({"width": 65536, "mode": "strip", "name": null})", "invalid value: integer `65536`, expected u16"},
      {R"({"width": 800.5, "mode": "strip", "name": null})",
       "invalid type: floating point `800.5`, expected u16"},
      {R"({"width": 1e2, "mode": "strip", "name": null})",
       "invalid type: floating point `100.0`, expected u16"},
      {R"({"width": "800", "mode": "strip", "name": null})", "invalid type: string \"800\", expected u16"},
      {R"({"width": null, "mode": "strip", "name": null})", "invalid type: null, expected u16"},
      {R"({"width": true, "mode": "strip", "name": null})", "invalid type: boolean `true`, expected u16"},
      {R"({"width": 1, "mode": "voice", "name": null})",
       "unknown variant `voice`, expected `strip` or `floating`"},
      {R"({"width": 1, "mode": 3, "name": null})", "invalid type: integer `3`, expected string or map"},
      {R"({"width": 1, "mode": "strip", "name": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"width": 1, "mode": "strip", "name": null, "level": "loud"})",
       "invalid type: string \"loud\", expected f32"},
      {R"([1, "strip"])", "invalid length 2, expected struct Sample with 4 elements"},
      {R"([1, "strip", null, 1, 2])", "invalid length 5, expected fewer elements in array"},
      {R"("text")", "invalid type: string \"text\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    auto r = read_sample_text(row.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, row.message);
  }
}

// The input also has an unknown key and lacks mode, yet the bad width is reported because it comes
// first. Checking keys before reading values would break this.
TEST(StrictJsonTest, FirstFailureInDocumentOrderWins) {
  auto r = read_sample_text(R"({"width": -5, "zoom": 1})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid value: integer `-5`, expected u16");
}

TEST(StrictJsonTest, ParseRefusesBadText) {
  for (const char* text : {"", "{", "{\"a\":1,}", "[1] x", "{'a':1}", "\"\\ud800\"", "01"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
  // The brackets balance, so depth alone can cause the refusal. 100 levels must still parse; the
  // exact limit between 100 and 200 is not fixed here.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')));
}

TEST(StrictJsonTest, IntegerRangesPerType) {
  // Both extremes must arrive exactly. Passing through a double would round UINT64_MAX up to 2^64.
  EXPECT_EQ(*read_integer<int64_t>(*parse("-9223372036854775808")), INT64_MIN);
  EXPECT_EQ(*read_integer<uint64_t>(*parse("18446744073709551615")), UINT64_MAX);
  // One past UINT64_MAX fits no 64-bit integer, so it is reported as a floating point type, unlike
  // 300 for u8, which is an integer out of range.
  EXPECT_EQ(read_integer<uint64_t>(*parse("18446744073709551616")).error().message,
            "invalid type: floating point `18446744073709552000.0`, expected u64");
  EXPECT_EQ(read_integer<uint8_t>(*parse("300")).error().message,
            "invalid value: integer `300`, expected u8");
  EXPECT_EQ(read_integer<int32_t>(*parse("-2147483649")).error().message,
            "invalid value: integer `-2147483649`, expected i32");
}

TEST(StrictJsonTest, FloatWriterIsShortestRoundTrip) {
  struct Row {
    float value;
    const char* text;
  };
  // Widening 0.1f straight to double would print 0.10000000149011612. The writer has to pick a
  // double that prints short and still casts back to the same float.
  const Row rows[] = {{-42.0f, "-42.0"}, {0.1f, "0.1"}, {-35.7f, "-35.7"}, {1e-7f, "1e-07"}};
  for (const Row& row : rows) {
    nlohmann::ordered_json j = f32_json(row.value);
    EXPECT_EQ(static_cast<float>(j.get<double>()), row.value);
    EXPECT_EQ(j.dump(), row.text);
  }
  // JSON has no NaN, so it is written as null.
  EXPECT_EQ(f32_json(std::nanf("")).dump(), "null");
  EXPECT_EQ(f32_text(0.1f), "0.1");
}

}  // namespace
}  // namespace vq::json
