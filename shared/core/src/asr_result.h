#pragma once
// Reading of the recogniser library's JSON result record, apart so its rules can be tested
// without the library. Pure; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vq::detail {

// "text" of a record with a string "text" and an array of strings "tokens" (both required) and
// optional number arrays "timestamps" and "durations"; other keys ignored. None when it does not read.
std::optional<std::string> read_offline_result_text(std::string_view json_text);

// True for a non-empty token list whose every line the library's own token reader takes (it ends
// the process at any other): the only form handed to the library.
bool token_list_usable(std::string_view text);

}  // namespace vq::detail
