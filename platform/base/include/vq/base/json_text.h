#pragma once
// Compact JSON text for everything the program sends or stores: commands' answers, events, records.
// A string holding ill-formed UTF-8 is written with U+FFFD in its place instead of throwing, so no
// caller needs a catch around it. Pure; any thread.

#include <nlohmann/json.hpp>
#include <string>

namespace vq {

std::string compact_json(const nlohmann::ordered_json& value);
std::string compact_json(const nlohmann::json& value);

}  // namespace vq
