#pragma once
// Feedback threads between the user and staff: the body check, the rows written to the account
// service, and the all-or-nothing reading of the user's threads. Pure; any thread.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "vq/base/result.h"
#include "vq/core/strict_json.h"

namespace vq::privacy {

struct FeedbackReply {
  std::string id, author_type, body, created_at;
  bool operator==(const FeedbackReply&) const = default;
};

struct FeedbackItem {
  std::string id, category, body, status, created_at;
  std::vector<FeedbackReply> replies;
  bool operator==(const FeedbackItem&) const = default;
};

inline constexpr size_t kMaxFeedbackChars = 4000;
inline constexpr size_t kMaxThreads = 50;
inline constexpr size_t kMaxReplies = 100;

// "idea", "problem" or "missing_feature", exactly.
bool is_feedback_category(std::string_view category);
// The trimmed body, or "empty_text" / "text_too_long" (over 4000 characters after trimming).
Result<std::string> check_feedback_body(std::string_view body);

// Reads the select's reply: an array of thread objects (or six-value arrays) whose replies sit under
// "feedback_replies" or "replies" (not both); a repeated key counts with its last value.
Result<std::vector<FeedbackItem>> read_feedback(const json::Value& value);
// The acceptance rules of every thread and reply, in reply order; false at the first broken rule.
bool feedback_acceptable(const std::vector<FeedbackItem>& threads);
// Stable, ascending by created_at compared byte by byte.
void sort_replies(std::vector<FeedbackReply>& replies);

// [{"id","category","body","status","createdAt","replies":[{"id","authorType","body","createdAt"}]}].
nlohmann::ordered_json feedback_list_json(const std::vector<FeedbackItem>& threads);

// Keys in ascending byte order: {"account_id","app","app_version","body","category","os"} ("os"
// "Linux") and {"author_id","author_type","body","feedback_id"}.
nlohmann::ordered_json feedback_row(std::string_view account_id, std::string_view app,
                                    std::string_view app_version, std::string_view body,
                                    std::string_view category);
nlohmann::ordered_json reply_row(std::string_view account_id, std::string_view body,
                                 std::string_view feedback_id);

}  // namespace vq::privacy
