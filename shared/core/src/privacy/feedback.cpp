/*
 * Converts feedback threads between JSON and FeedbackItem, and checks and orders them.
 * read_feedback tests only shape: each thread and reply may be an array read by position or an
 * object read by key, and one bad element fails the whole list. Allowed values, ids and limits are
 * left to feedback_acceptable, which has to be called on the result separately. The remaining
 * functions check a text to be sent, sort replies, and build the JSON for lists and for new rows.
 */
#include "vq/core/privacy/feedback.h"

#include <algorithm>
#include <array>
#include <optional>

#include "vq/core/account/account_util.h"
#include "vq/core/documents_text.h"
#include "vq/core/text_rules.h"

namespace vq::privacy {
namespace {

// The last value of each named key; `keys` gives the slots in order.
template <size_t N>
std::array<const json::Value*, N> last_members(const json::Value& v,
                                               const std::array<std::string_view, N>& keys) {
  // Slots start as null, which is how a caller sees an absent key; unknown keys are skipped. The
  // pointers lead into `v`, so it must outlive them.
  std::array<const json::Value*, N> out{};
  for (const auto& [key, value] : v.members()) {
    for (size_t i = 0; i < N; ++i)
      if (key == keys[i]) out[i] = &value;
  }
  return out;
}

std::optional<std::string> string_of(const json::Value* v) {
  // An absent key, a JSON null and a value of another type all end up as nullopt. An empty string
  // is still a value here.
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->string_value();
}

std::optional<FeedbackReply> read_reply(const json::Value& v) {
  std::array<const json::Value*, 4> m{};
  if (v.is_array()) {
    if (v.items().size() != 4) return std::nullopt;
    // Positions follow the key order used below for objects: id, author_type, body, created_at. An
    // array must have exactly four items, while an object may carry extra keys.
    for (size_t i = 0; i < 4; ++i) m[i] = &v.items()[i];
  } else if (v.is_object()) {
    m = last_members<4>(v, {"id", "author_type", "body", "created_at"});
  } else {
    return std::nullopt;
  }
  auto id = string_of(m[0]), author = string_of(m[1]), body = string_of(m[2]), at = string_of(m[3]);
  if (!id || !author || !body || !at) return std::nullopt;
  return FeedbackReply{*id, *author, *body, *at};
}

std::optional<FeedbackItem> read_item(const json::Value& v) {
  std::array<const json::Value*, 6> m{};
  if (v.is_array()) {
    if (v.items().size() != 6) return std::nullopt;
    for (size_t i = 0; i < 6; ++i) m[i] = &v.items()[i];
  } else if (v.is_object()) {
    auto found =
        last_members<7>(v, {"id", "category", "body", "status", "created_at", "feedback_replies", "replies"});
    // The two names are one field: given both, the field is given twice.
    if (found[5] != nullptr && found[6] != nullptr) return std::nullopt;
    // Seven keys go into six slots: the first five are copied, and the sixth takes the replies
    // under whichever name was used.
    std::copy_n(found.begin(), 5, m.begin());
    m[5] = found[5] != nullptr ? found[5] : found[6];
  } else {
    return std::nullopt;
  }
  auto id = string_of(m[0]), category = string_of(m[1]), body = string_of(m[2]), status = string_of(m[3]),
       at = string_of(m[4]);
  // With neither replies name present, m[5] is null and the thread is refused; an empty array is
  // accepted as no replies.
  if (!id || !category || !body || !status || !at || m[5] == nullptr || !m[5]->is_array())
    return std::nullopt;
  FeedbackItem item{*id, *category, *body, *status, *at, {}};
  for (const auto& r : m[5]->items()) {
    auto reply = read_reply(r);
    if (!reply) return std::nullopt;
    item.replies.push_back(std::move(*reply));
  }
  return item;
}

bool body_ok(std::string_view body) {
  size_t n = count_chars(body);
  // Both ends are included, and the measure is the one check_feedback_body uses, so a text it lets
  // through at exactly the limit also passes here.
  return n >= 1 && n <= kMaxFeedbackChars;
}

// Bounds the length in bytes only; the text is not parsed as a time.
bool created_ok(std::string_view at) { return !at.empty() && at.size() <= 64; }

}  // namespace

bool is_feedback_category(std::string_view c) {
  return c == "idea" || c == "problem" || c == "missing_feature";
}

Result<std::string> check_feedback_body(std::string_view body) {
  // Trimming comes first, so blanks around the text do not count towards the limit, and a text of
  // blanks alone is reported as empty. The trimmed copy is what the caller gets back.
  std::string_view t = text::trim(body);
  if (t.empty()) return unexpected(Error("empty_text"));
  if (count_chars(t) > kMaxFeedbackChars) return unexpected(Error("text_too_long"));
  return std::string(t);
}

Result<std::vector<FeedbackItem>> read_feedback(const json::Value& value) {
  if (!value.is_array()) return unexpected(Error("unexpected feedback"));
  std::vector<FeedbackItem> out;
  for (const auto& element : value.items()) {
    auto item = read_item(element);
    if (!item) return unexpected(Error("unexpected feedback"));
    out.push_back(std::move(*item));
  }
  return out;
}

// The limits are inclusive and an empty list passes. A single bad thread or reply rejects the
// whole list, as nothing is filtered out.
bool feedback_acceptable(const std::vector<FeedbackItem>& threads) {
  if (threads.size() > kMaxThreads) return false;
  for (const auto& t : threads) {
    const bool status =
        t.status == "new" || t.status == "in_progress" || t.status == "answered" || t.status == "closed";
    if (!account::is_uuid_text(t.id) || !is_feedback_category(t.category) || !body_ok(t.body) || !status ||
        !created_ok(t.created_at) || t.replies.size() > kMaxReplies)
      return false;
    for (const auto& r : t.replies) {
      if (!account::is_uuid_text(r.id) || (r.author_type != "person" && r.author_type != "staff") ||
          !body_ok(r.body) || !created_ok(r.created_at))
        return false;
    }
  }
  return true;
}

void sort_replies(std::vector<FeedbackReply>& replies) {
  std::stable_sort(replies.begin(), replies.end(), [](const FeedbackReply& a, const FeedbackReply& b) {
    // Times are compared as text, which gives time order only if they share one format and zone:
    // "10:15+02:00" sorts after "09:30Z" although it is earlier. Replies with equal times keep
    // their order, thanks to the stable sort.
    return a.created_at < b.created_at;
  });
}

// The keys written are camelCase, unlike the snake_case that read_feedback looks for, so its
// output cannot be read back by it. A thread without replies gets an empty array, not null.
nlohmann::ordered_json feedback_list_json(const std::vector<FeedbackItem>& threads) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& t : threads) {
    nlohmann::ordered_json replies = nlohmann::ordered_json::array();
    for (const auto& r : t.replies) {
      nlohmann::ordered_json o;
      o["id"] = r.id;
      o["authorType"] = r.author_type;
      o["body"] = r.body;
      o["createdAt"] = r.created_at;
      replies.push_back(std::move(o));
    }
    nlohmann::ordered_json o;
    o["id"] = t.id;
    o["category"] = t.category;
    o["body"] = t.body;
    o["status"] = t.status;
    o["createdAt"] = t.created_at;
    o["replies"] = std::move(replies);
    out.push_back(std::move(o));
  }
  return out;
}

// Written in ascending byte order of the keys, as the service's rows are sorted maps.
nlohmann::ordered_json feedback_row(std::string_view account_id, std::string_view app,
                                    std::string_view app_version, std::string_view body,
                                    std::string_view category) {
  // ordered_json keeps insertion order, so the order of these assignments is the order written. A
  // new key has to go in at its sorted place, as "app" comes before the longer "app_version".
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  row["account_id"] = account_id;
  row["app"] = app;
  row["app_version"] = app_version;
  row["body"] = body;
  row["category"] = category;
  row["os"] = "Linux";
  return row;
}

nlohmann::ordered_json reply_row(std::string_view account_id, std::string_view body,
                                 std::string_view feedback_id) {
  // The same key order rule as in feedback_row holds here: "author_id" precedes "author_type"
  // because 'i' sorts before 't'. The fixed "person" is one of the two author types
  // feedback_acceptable allows.
  nlohmann::ordered_json row = nlohmann::ordered_json::object();
  row["author_id"] = account_id;
  row["author_type"] = "person";
  row["body"] = body;
  row["feedback_id"] = feedback_id;
  return row;
}

}  // namespace vq::privacy
