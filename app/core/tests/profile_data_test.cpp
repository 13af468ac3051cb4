/*
 * Checks how profile data is read from JSON, written back, validated and repaired. There are two
 * readers: a lenient one for command arguments, which names the exact problem, and a strict one
 * for stored text, which gives a single message. Both accept numbers that merely fit their type;
 * the ranges that make sense for a profile are enforced separately by validate_profile. Most
 * inputs are one canonical text with a single piece replaced, so each case differs from a good
 * profile in a known way. Accepted results are compared as canonical text or as whole records.
 */
#include "vq/app_core/profile_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vq::app {
namespace {

// The keys are in the order the writer uses, which is also the order of the elements in the array
// form.
const std::string kReader =
    R"({"mode":"strip","monitor":null,"width":800,"height":220,"fontPx":28,"color":"#f5f5f7","lineWidthPct":100,)"
    R"("highlightLine":true,"scrollMode":"hybrid","lineStart":"below","speedPxS":60,"countdownSecs":3,)"
    R"("timerMode":"elapsed","timerLimitMin":5,"pauseOnHover":true,"hideFromCapture":true})";
const std::string kVoice = R"({"denoise":true,"sensitivity":50,"silenceMs":400})";
const std::string kShortcuts =
    R"({"start":"Ctrl+Alt+S","pause":"Ctrl+Alt+P","stop":"Ctrl+Alt+X","faster":"Ctrl+Alt+Up",)"
    R"("slower":"Ctrl+Alt+Down","back":"Ctrl+Alt+Left","forward":"Ctrl+Alt+Right",)"
    R"("nextSection":"Ctrl+Alt+PageDown","previousSection":"Ctrl+Alt+PageUp"})";
// Joined from the parts above, which must stay above it: strings at namespace scope in one source
// file are initialised from top to bottom.
const std::string kCanonical = R"({"reader":)" + kReader + R"(,"voice":)" + kVoice + R"(,"shortcuts":)" +
                               kShortcuts + R"(,"deviceId":null,"calibration":null,"recognitionLang":null})";

// A reader object with `members` in place of the settings from "scrollMode" on.
std::string reader_with(const std::string& tail) {
  // Leaves out "monitor", so using it also exercises the filling in of defaults. The start of the
  // text matters: {"mode":"strip", is 16 characters and "width":800, is 12, and some cases cut out
  // exactly that range.
  return R"({"mode":"strip","width":800,"height":220,"fontPx":28,"color":"#f5f5f7","lineWidthPct":100,)"
         R"("highlightLine":true,)" +
         tail + "}";
}
// The extra text goes in just before the closing brace, so it has to begin with its own comma, as
// in ,"zoom":null.
std::string profile_with(const std::string& reader, const std::string& rest = "") {
  return R"({"reader":)" + reader + R"(,"voice":)" + kVoice + R"(,"shortcuts":)" + kShortcuts + rest + "}";
}
// Leaves out lineStart, timerMode and timerLimitMin, the optional keys of this half of the reader,
// so a successful read has to supply them.
const std::string kReaderTail =
    R"("scrollMode":"hybrid","speedPxS":60,"countdownSecs":3,"pauseOnHover":true,)"
    R"("hideFromCapture":true)";

// The test decides by error: when it is empty, written is compared, and otherwise written is
// ignored.
struct ReadCase {
  std::string name;
  std::string json;
  std::string written;  // the canonical text written back; empty when the read fails
  std::string error;
};

// The lenient reader takes objects, positional arrays and one-key variant objects, and reads the
// scroll mode "voice" as "hybrid". Whatever form was accepted, the writer gives back the same
// canonical text.
TEST(ProfileDataTest, CommandFormReadsAndWritesCanonically) {
  const std::string kMinimalWritten = kCanonical;
  const std::string kReaderKeys =
      "one of `mode`, `monitor`, `width`, `height`, `fontPx`, `color`, `lineWidthPct`, `highlightLine`, "
      "`scrollMode`, `lineStart`, `speedPxS`, `countdownSecs`, `timerMode`, `timerLimitMin`, `pauseOnHover`, "
      "`hideFromCapture`";
  // The count 22 is the length of "recognitionLang":null, which is 17 for the quoted key, 1 for
  // the colon and 4 for null. The new value is passed as JSON text, so a string brings its own
  // quotes.
  auto with_lang = [&](const std::string& lang) {
    std::string s = kCanonical;
    return s.replace(s.find(R"("recognitionLang":null)"), 22, R"("recognitionLang":)" + lang);
  };
  // Works like with_lang, with 18 as the length of "calibration":null.
  auto with_cal = [&](const std::string& cal) {
    std::string s = kCanonical;
    return s.replace(s.find(R"("calibration":null)"), 18, R"("calibration":)" + cal);
  };
  // The width cases append a second width and cut out the first, since otherwise the duplicate
  // would be reported instead of the bad number. An unknown variant is reported even where later
  // keys are missing, so values are judged as they are met and absent keys at the end. The noise
  // is kept as a float and written with the fewest digits that restore it: -42.123456789 becomes
  // -42.123455.
  const ReadCase cases[] = {
      {"canonical", kCanonical, kCanonical, ""},
      {"defaults filled and voice read as hybrid",
       profile_with(reader_with(R"("scrollMode":"voice","speedPxS":60,"countdownSecs":3,"pauseOnHover":true,)"
                                R"("hideFromCapture":true)")),
       kMinimalWritten, ""},
      {"array forms",
       R"({"reader":["strip",null,800,220,28,"#f5f5f7",100,true,"hybrid","below",60,3,"elapsed",5,)"
       R"(true,true],"voice":[true,50,400],"shortcuts":["Ctrl+Alt+S","Ctrl+Alt+P","Ctrl+Alt+X",)"
       R"("Ctrl+Alt+Up","Ctrl+Alt+Down","Ctrl+Alt+Left","Ctrl+Alt+Right","Ctrl+Alt+PageDown",)"
       R"("Ctrl+Alt+PageUp"]})",
       kCanonical, ""},
      {"one-key variant object",
       profile_with(reader_with(R"("scrollMode":{"hybrid":null},"speedPxS":60,)"
                                R"("countdownSecs":3,"pauseOnHover":true,)"
                                R"("hideFromCapture":true)")),
       kCanonical, ""},
      {"calibration integer noise", with_cal(R"({"wpm":150,"noiseDbfs":-42})"),
       with_cal(R"({"wpm":150,"noiseDbfs":-42.0})"), ""},
      {"calibration shortest float", with_cal(R"({"wpm":150,"noiseDbfs":-42.123456789})"),
       with_cal(R"({"wpm":150,"noiseDbfs":-42.123455})"), ""},
      {"recognition lang", with_lang(R"("en")"), with_lang(R"("en")"), ""},
      {"unknown reader key", profile_with(reader_with(kReaderTail + R"(,"zoom":1)")), "",
       "unknown field `zoom`, expected " + kReaderKeys},
      {"duplicate reader key", profile_with(reader_with(kReaderTail + R"(,"width":800)")), "",
       "duplicate field `width`"},
      {"missing reader", R"({"voice":)" + kVoice + R"(,"shortcuts":)" + kShortcuts + "}", "",
       "missing field `reader`"},
      {"missing voice key",
       profile_with(kReader).replace(profile_with(kReader).find(R"(,"silenceMs":400)"), 16, ""), "",
       "missing field `silenceMs`"},
      {"missing required reader key",
       profile_with(reader_with(R"("scrollMode":"hybrid","speedPxS":60,)"
                                R"("countdownSecs":3,"pauseOnHover":true)")),
       "", "missing field `hideFromCapture`"},
      {"missing shortcut",
       profile_with(kReader).replace(profile_with(kReader).find(R"(,"stop":"Ctrl+Alt+X")"), 20, ""), "",
       "missing field `stop`"},
      {"negative width", profile_with(reader_with(kReaderTail + R"(,"width":-1)").replace(16, 12, "")), "",
       "invalid value: integer `-1`, expected u32"},
      {"fractional width", profile_with(reader_with(kReaderTail + R"(,"width":800.5)").replace(16, 12, "")),
       "", "invalid type: floating point `800.5`, expected u32"},
      {"sensitivity beyond u8", profile_with(kReader).replace(profile_with(kReader).find("50"), 2, "300"), "",
       "invalid value: integer `300`, expected u8"},
      {"string for bool",
       profile_with(kReader).replace(profile_with(kReader).find(R"("denoise":true)"), 14,
                                     R"("denoise":"yes")"),
       "", "invalid type: string \"yes\", expected a boolean"},
      {"unknown variant", with_lang(R"("fr")"), "", "unknown variant `fr`, expected `es` or `en`"},
      {"capitalised variant", profile_with(reader_with(R"("scrollMode":"Hybrid")")), "",
       "unknown variant `Hybrid`, expected one of `continuous`, `hybrid`, `voice`"},
      {"calibration extra key", with_cal(R"({"wpm":150,"noiseDbfs":-42,"level":1})"), "",
       "unknown field `level`, expected `wpm` or `noiseDbfs`"},
      {"calibration missing noise", with_cal(R"({"wpm":150})"), "", "missing field `noiseDbfs`"},
      {"voice array too short",
       profile_with(kReader).replace(profile_with(kReader).find(kVoice), kVoice.size(), "[true,50]"), "",
       "invalid length 2, expected struct VoiceSettings with 3 elements"},
      {"shortcuts array too short",
       profile_with(kReader).replace(profile_with(kReader).find(kShortcuts), kShortcuts.size(),
                                     R"(["Ctrl+Alt+S"])"),
       "", "invalid length 1, expected struct Shortcuts with 9 elements"},
      {"voice array too long",
       profile_with(kReader).replace(profile_with(kReader).find(kVoice), kVoice.size(), "[true,50,400,1]"),
       "", "invalid length 4, expected fewer elements in array"},
      {"shortcut not a string",
       profile_with(kReader).replace(profile_with(kReader).find(R"("Ctrl+Alt+X")"), 12, "7"), "",
       "invalid type: integer `7`, expected a string"},
      {"reader not a record", profile_with("5"), "",
       "invalid type: integer `5`, expected struct ReaderSettings"},
      {"unknown profile key", profile_with(kReader, R"(,"zoom":null)"), "",
       "unknown field `zoom`, expected one of `reader`, `voice`, `shortcuts`, `deviceId`, `calibration`, "
       "`recognitionLang`"},
  };
  for (const auto& c : cases) {
    // Many inputs are assembled from pieces, so the trace carries the final JSON as well as the
    // name.
    SCOPED_TRACE(c.name + ": " + c.json);
    auto value = json::parse(c.json);
    // Refused inputs must also be well-formed JSON, which leaves the failure to read_profile_data.
    ASSERT_TRUE(value) << value.error().message;
    auto read = read_profile_data(*value);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << read.error().message;
      // Compares text and not fields, so the order of the keys and the form of the numbers are
      // covered too.
      EXPECT_EQ(write_profile_data(*read), c.written);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, c.error);
    }
  }
}

// The argument readers put the name of the argument and of the command in front of the reader's
// own message. A key that is absent altogether gets the same prefix.
TEST(ProfileDataTest, ArgumentFailuresNameTheCommand) {
  auto payload = *json::parse(R"({"data":{"reader":1}})");
  CommandArgs args("profile_create", payload);
  EXPECT_EQ(read_profile_data_arg(args).error().message,
            "invalid args `data` for command `profile_create`: invalid type: integer `1`, expected struct "
            "ReaderSettings");
  auto empty = *json::parse("{}");
  EXPECT_EQ(
      read_profile_data_arg(CommandArgs("profile_update", empty)).error().message,
      "invalid args `data` for command `profile_update`: command profile_update missing required key data");
  // The array is read by position, so the 1 is taken as the mode, which has to be a variant. That
  // failure comes before the array is found to be too short.
  auto reader = *json::parse(R"({"reader":[1]})");
  EXPECT_EQ(
      reader_settings_arg(CommandArgs("reader_open", reader), "reader").error().message,
      "invalid args `reader` for command `reader_open`: invalid type: integer `1`, expected string or map");
}

// Only the outcome is recorded, because the strict reader has a single failure text.
struct StoredCase {
  std::string name;
  std::string text;
  bool readable;
};

// Stored text must be an object with plain string variants and no unknown or repeated keys.
// Optional keys may be absent, and "voice" is still read as "hybrid".
TEST(ProfileDataTest, StoredFormIsStrict) {
  // Takes its string by value, so kCanonical stays unchanged. The text to replace must occur in
  // it, or replace throws.
  auto swap = [](std::string s, const std::string& from, const std::string& to) {
    return s.replace(s.find(from), from.size(), to);
  };
  // Only the width of a number's type counts here: a sensitivity of 101 fits a u8 and is read,
  // although validate_profile refuses it, while 256 does not fit. An exponent is refused even
  // where the value is whole, as with 8e2 for 800.
  const StoredCase cases[] = {
      {"canonical with surrounding white space", " \n" + kCanonical + "\t ", true},
      {"optional keys absent", profile_with(kReader), true},
      {"reader defaults absent", profile_with(reader_with(kReaderTail)), true},
      {"voice read as hybrid", swap(kCanonical, R"("hybrid")", R"("voice")"), true},
      {"sensitivity out of range but in width",
       swap(kCanonical, R"("sensitivity":50)", R"("sensitivity":101)"), true},
      {"trailing text", kCanonical + "x", false},
      {"not json", "{", false},
      {"array form", "[" + kReader + "," + kVoice + "," + kShortcuts + "]", false},
      {"capital variant", swap(kCanonical, R"("hybrid")", R"("Hybrid")"), false},
      {"variant object", swap(kCanonical, R"("hybrid")", R"({"hybrid":null})"), false},
      {"missing width", swap(kCanonical, R"("width":800,)", ""), false},
      {"extra reader key", swap(kCanonical, R"("width":800,)", R"("width":800,"zoom":1,)"), false},
      {"duplicate top key", swap(kCanonical, R"("deviceId":null)", R"("deviceId":null,"deviceId":null)"),
       false},
      {"missing voice", swap(kCanonical, R"("voice":)" + kVoice + ",", ""), false},
      {"missing shortcuts", swap(kCanonical, R"(,"shortcuts":)" + kShortcuts, ""), false},
      {"sensitivity 256", swap(kCanonical, R"("sensitivity":50)", R"("sensitivity":256)"), false},
      {"integer with exponent", swap(kCanonical, R"("width":800)", R"("width":8e2)"), false},
      {"null where a value is required", swap(kCanonical, R"("width":800)", R"("width":null)"), false},
      {"shortcut of the wrong type", swap(kCanonical, R"("Ctrl+Alt+X")", "true"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_stored_profile(7, "Stage", c.text);
    if (c.readable) {
      ASSERT_TRUE(read) << read.error().message;
      // The id and the name come from the caller and not from the JSON text, so they must come
      // through unchanged.
      EXPECT_EQ(read->id, 7);
      EXPECT_EQ(read->name, "Stage");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message, "stored profile is invalid");
    }
  }
}

// Shortcuts that cannot be used do not make a stored profile unreadable. A single bad one falls
// back to its own default, and a clash between two resets the whole set.
TEST(ProfileDataTest, StoredAcceleratorsAreRepaired) {
  auto read_shortcuts = [](const std::string& text) {
    return read_stored_profile(1, "n", text).value().data.shortcuts;
  };
  std::string bad_one = kCanonical;
  // "Shift+X" is not accepted for stop, so that entry returns to its default. The others already
  // were the defaults, which makes the result equal to the full default set.
  bad_one.replace(bad_one.find("Ctrl+Alt+X"), 10, "Shift+X");
  Shortcuts expected = default_shortcuts();
  EXPECT_EQ(read_shortcuts(bad_one), expected);

  std::string lower = kCanonical;
  // A usable shortcut in another spelling is normalised and kept: "alt+ctrl+f9" is read as
  // "Ctrl+Alt+F9", and the other eight do not change.
  lower.replace(lower.find("Ctrl+Alt+X"), 10, "alt+ctrl+f9");
  expected[ShortcutAction::kStop] = "Ctrl+Alt+F9";
  EXPECT_EQ(read_shortcuts(lower), expected);

  // Starts from lower, where stop is "alt+ctrl+f9", and gives pause "Ctrl+Alt+F9". The two texts
  // differ and are equal only once normalised, so the comparison must come after that step.
  std::string clash = lower;
  clash.replace(clash.find("Ctrl+Alt+P"), 10, "Ctrl+Alt+F9");
  // Stop loses its F9 too, although it was acceptable by itself.
  EXPECT_EQ(read_shortcuts(clash), default_shortcuts());
}

// Parses anew on each call, so a case can change its copy without affecting the next.
ProfileData valid_profile() { return read_profile_data(*json::parse(kCanonical)).value(); }

// The device is checked before the reader and the reader before the voice. The first failure is
// the one returned, which the cases with two bad fields rely on.
TEST(ProfileDataTest, ValidateProfileChecksInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(ProfileData&);
    const char* error;  // null when accepted
  };
  // Limits are inclusive: a width of 240 or 3840 passes, while 239 and 3841 fail. The device limit
  // counts bytes and not characters: 511 letters and one two-byte letter make 512 characters but
  // 513 bytes, which is too long. The timer limit is checked even while the timer shows elapsed
  // time and does not use it.
  const Case cases[] = {
      {"defaults", [](ProfileData&) {}, nullptr},
      {"width low edge", [](ProfileData& d) { d.reader.width = 240; }, nullptr},
      {"width high edge", [](ProfileData& d) { d.reader.width = 3840; }, nullptr},
      {"width 239", [](ProfileData& d) { d.reader.width = 239; }, "width out of range"},
      {"width 3841", [](ProfileData& d) { d.reader.width = 3841; }, "width out of range"},
      {"height", [](ProfileData& d) { d.reader.height = 59; }, "height out of range"},
      {"font", [](ProfileData& d) { d.reader.font_px = 97; }, "font_px out of range"},
      {"line width", [](ProfileData& d) { d.reader.line_width_pct = 29; }, "line_width_pct out of range"},
      {"speed", [](ProfileData& d) { d.reader.speed_px_s = 401; }, "speed_px_s out of range"},
      {"countdown 0", [](ProfileData& d) { d.reader.countdown_secs = 0; }, nullptr},
      {"countdown 11", [](ProfileData& d) { d.reader.countdown_secs = 11; }, "countdown_secs out of range"},
      {"timer limit 0 while elapsed", [](ProfileData& d) { d.reader.timer_limit_min = 0; },
       "timer_limit_min out of range"},
      {"monitor 15", [](ProfileData& d) { d.reader.monitor = 15; }, nullptr},
      {"monitor 16", [](ProfileData& d) { d.reader.monitor = 16; }, "monitor out of range"},
      {"mixed-case colour", [](ProfileData& d) { d.reader.color = "#A0b1C2"; }, nullptr},
      {"short colour", [](ProfileData& d) { d.reader.color = "#a0b1c"; }, "color must be #rrggbb"},
      {"no hash", [](ProfileData& d) { d.reader.color = "a0b1c2f"; }, "color must be #rrggbb"},
      {"bad digit", [](ProfileData& d) { d.reader.color = "#a0b1cg"; }, "color must be #rrggbb"},
      {"device 512 bytes", [](ProfileData& d) { d.device_id = std::string(512, 'a'); }, nullptr},
      {"device 513 bytes in fewer characters",
       [](ProfileData& d) { d.device_id = std::string(511, 'a') + "\u00e9"; }, "device_id too long"},
      {"device before reader",
       [](ProfileData& d) {
         // Both fields are out of range, and the answer names the device.
         d.device_id = std::string(513, 'a');
         d.reader.width = 1;
       },
       "device_id too long"},
      {"reader before voice",
       [](ProfileData& d) {
         // Both fields are out of range, and the answer names the reader's width.
         d.reader.width = 1;
         d.voice.sensitivity = 101;
       },
       "width out of range"},
      {"sensitivity 101", [](ProfileData& d) { d.voice.sensitivity = 101; }, "sensitivity out of range"},
      {"silence 199", [](ProfileData& d) { d.voice.silence_ms = 199; }, "silence_ms out of range"},
      {"silence 2001", [](ProfileData& d) { d.voice.silence_ms = 2001; }, "silence_ms out of range"},
      {"shortcut reason", [](ProfileData& d) { d.shortcuts[ShortcutAction::kSlower] = "Ctrl+Alt"; },
       "slower: missing key"},
      {"calibration edges",
       [](ProfileData& d) {
         // The lowest accepted pair; with the next case it shows that 40 to 400 and -120 to 0
         // include their ends.
         d.calibration = Calibration{40, -120.0f};
       },
       nullptr},
      {"calibration top edges",
       [](ProfileData& d) {
         d.calibration = Calibration{400, 0.0f};
       },
       nullptr},
      {"wpm 39",
       [](ProfileData& d) {
         d.calibration = Calibration{39, -50.0f};
       },
       "wpm out of range"},
      {"noise -120.5",
       [](ProfileData& d) {
         d.calibration = Calibration{150, -120.5f};
       },
       "noise_dbfs out of range"},
      {"noise 0.5",
       [](ProfileData& d) {
         d.calibration = Calibration{150, 0.5f};
       },
       "noise_dbfs out of range"},
      {"noise NaN",
       [](ProfileData& d) {
         // NaN compares false with any number, so a check written as "below the minimum or above
         // the maximum" would let it through. It has to be refused explicitly or by a test that
         // demands being inside the range.
         d.calibration = Calibration{150, std::nanf("")};
       },
       "noise_dbfs out of range"},
      {"noise -inf",
       [](ProfileData& d) {
         d.calibration = Calibration{150, -std::numeric_limits<float>::infinity()};
       },
       "noise_dbfs out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProfileData d = valid_profile();
    c.change(d);
    auto r = validate_profile(d);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      // Ties the validator to the strict reader: what was accepted must survive being written and
      // read back without loss or repair. The comparison is with the returned profile, which may
      // differ from the input in the spelling of its shortcuts.
      auto back = read_stored_profile(1, "n", write_profile_data(*r));
      ASSERT_TRUE(back);
      EXPECT_EQ(back->data, *r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Validation also rewrites. Spaces go, the modifiers are put in a fixed order and the key gets its
// usual capitals, so "shift + ctrl + f1" becomes "Ctrl+Shift+F1". The new text is in the returned
// profile, so that is the one to store.
TEST(ProfileDataTest, ValidateNormalisesShortcuts) {
  ProfileData d = valid_profile();
  d.shortcuts[ShortcutAction::kStart] = "shift + ctrl + f1";
  auto r = validate_profile(d);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->shortcuts[ShortcutAction::kStart], "Ctrl+Shift+F1");
}

}  // namespace
}  // namespace vq::app

namespace vq::app {
namespace {

// The readers for the voice, the calibration and the recognition language can be used without a
// whole profile around them. They give the same kinds of answer as they do inside one.
TEST(ProfileDataTest, PartsReadAlone) {
  struct Case {
    const char* json;
    const char* answer;  // the canonical text, or the failure text
  };
  // Only the type limits apply, so 255 passes as a sensitivity and 0 as a silence. A number
  // written with a fraction is refused for an integer even when it is whole, as with 50.0. A
  // repeated key is reported at once, before the missing ones.
  const Case voice_cases[] = {
      {R"({"silenceMs":2000,"denoise":false,"sensitivity":0})",
       R"({"denoise":false,"sensitivity":0,"silenceMs":2000})"},
      {R"([false,255,0])", R"({"denoise":false,"sensitivity":255,"silenceMs":0})"},
      {R"({"denoise":true,"sensitivity":50})", "missing field `silenceMs`"},
      {R"({"denoise":true,"denoise":true})", "duplicate field `denoise`"},
      {R"({"denoise":true,"sensitivity":50,"silenceMs":400,"gain":1})",
       "unknown field `gain`, expected one of `denoise`, `sensitivity`, `silenceMs`"},
      {R"({"denoise":true,"sensitivity":50.0,"silenceMs":400})",
       "invalid type: floating point `50.0`, expected u8"},
      {R"(null)", "invalid type: null, expected struct VoiceSettings"},
  };
  for (const auto& c : voice_cases) {
    SCOPED_TRACE(c.json);
    auto r = read_voice_settings(*json::parse(c.json));
    // Success and failure are both turned into text, so one column can hold either.
    EXPECT_EQ(r ? serialize_voice_settings(*r).dump() : r.error().message, c.answer);
  }
  // Here null is a valid input and means no calibration, unlike for the voice. Whole numbers are
  // taken for the noise and written back as floats, so -120 becomes -120.0.
  const Case calibration_cases[] = {
      {R"(null)", "null"},
      {R"([40,-120])", R"({"wpm":40,"noiseDbfs":-120.0})"},
      {R"({"noiseDbfs":1e-5,"wpm":400})", R"({"wpm":400,"noiseDbfs":1e-05})"},
      {R"({"wpm":150})", "missing field `noiseDbfs`"},
      {R"({"wpm":150,"noiseDbfs":"-40"})", "invalid type: string \"-40\", expected f32"},
  };
  for (const auto& c : calibration_cases) {
    SCOPED_TRACE(c.json);
    auto r = read_calibration(*json::parse(c.json));
    // There are two levels to unwrap: whether the read succeeded, and then whether it found a
    // calibration at all.
    EXPECT_EQ(r ? (*r ? serialize_calibration(**r).dump() : "null") : r.error().message, c.answer);
  }
  // JSON has no way to write NaN or infinity, so a noise that is not finite comes out as null and
  // the speed beside it is kept.
  EXPECT_EQ(serialize_calibration(150, std::nanf("")).dump(), R"({"wpm":150,"noiseDbfs":null})");
  EXPECT_EQ(serialize_calibration(150, std::numeric_limits<float>::infinity()).dump(),
            R"({"wpm":150,"noiseDbfs":null})");
  // The one-key object form works here as it does within a profile. A number is neither of the
  // accepted forms, so the next check expects a failure about its type and not about an unknown
  // variant.
  EXPECT_EQ(read_recognition_lang(*json::parse(R"({"en":null})")).value(), RecognitionLang::kEn);
  EXPECT_EQ(read_recognition_lang(*json::parse("3")).error().message,
            "invalid type: integer `3`, expected string or map");
}

}  // namespace
}  // namespace vq::app
