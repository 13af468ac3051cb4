#pragma once
// The six tasks of the writing assistant, in the order the page and the job number them. The page
// sends a task as its name; the job and the text functions branch on the enum. Pure; any thread.

#include <array>
#include <optional>
#include <string_view>

namespace vq::app {

enum class AssistantTask { kIdeas, kSimplify, kMarks, kFit, kToSpanish, kToEnglish };

inline constexpr std::array<std::string_view, 6> kAssistantTaskNames = {"ideas", "simplify",   "marks",
                                                                        "fit",   "to_spanish", "to_english"};

inline constexpr std::string_view assistant_task_name(AssistantTask task) {
  return kAssistantTaskNames[static_cast<size_t>(task)];
}

// The task named `name`, none for any other text.
inline std::optional<AssistantTask> assistant_task_from_name(std::string_view name) {
  for (size_t i = 0; i < kAssistantTaskNames.size(); ++i) {
    if (kAssistantTaskNames[i] == name) return static_cast<AssistantTask>(i);
  }
  return std::nullopt;
}

}  // namespace vq::app
