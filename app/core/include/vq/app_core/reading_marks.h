#pragma once
// The reading marks of the "marks" task carried into the user's own text: pauses (" / ", " // ")
// and *emphasis* are read out of the model's answer, anchored to the words of the part as written
// (a match is looked for at most five tokens ahead), and written into the part. Words, punctuation,
// line breaks and spacing of the part come through byte for byte; an emphasis spans at most four
// tokens and never a line feed; heading lines and words that already hold an asterisk get no marks.
// Pure; any thread.

#include <string>
#include <string_view>

namespace vq::app {

inline constexpr size_t kMarkWindow = 5;
inline constexpr size_t kMarkRunMaxTokens = 4;

// `base`: the part trimmed of white space; `answer`: the model's cleaned answer, possibly empty.
std::string carry_reading_marks(std::string_view base, std::string_view answer);

}  // namespace vq::app
