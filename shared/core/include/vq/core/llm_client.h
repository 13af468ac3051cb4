#pragma once
// The loopback HTTP client of the local model server and the one call the writing assistant makes
// over it, a chat completion. No general HTTP library: every request is one TCP connection to
// 127.0.0.1 whose head is written byte for byte as below, read until the server closes it, under a
// hard deadline and a hard size cap; a reply without an exact Content-Length is refused.
// Stateless; any thread, one request per call.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vq/base/result.h"

namespace vq {

// The failures of everything that talks to the local model server, in their fixed order.
enum class LlmError {
  kInvalidInput,  // instruction or text out of bounds, or the text holds a marker of the call
  kStartFailed,   // the server cannot be started
  kNotReady,      // the server exited or never answered its health check
  kTimeout,       // the reply was not complete before the deadline
  kIo,            // connecting, sending or receiving failed
  kRejected,      // status 400 to 499
  kBadReply,      // unparsable, too large, another status than 200 / 4xx, or no usable answer
  kTruncated,     // the model stopped at its token budget
};
// "InvalidInput", "StartFailed", ... for logs.
std::string_view llm_error_name(LlmError error);

template <class T>
using LlmResult = Result<T, LlmError>;

inline constexpr size_t kLlmReplyMaxBytes = 1'056'768;
inline constexpr size_t kLlmBodyMaxBytes = 1'048'576;
inline constexpr size_t kLlmReadPieceBytes = 16'384;
inline constexpr size_t kLlmInstructionMaxBytes = 4000;
inline constexpr size_t kLlmTextMaxBytes = 120'000;
inline constexpr std::chrono::seconds kLlmConnectLimit{5};

struct HttpReply {
  uint16_t status = 0;
  std::string body;  // at most kLlmBodyMaxBytes
};

// 127.0.0.1 and a port.
struct LoopbackAddress {
  uint16_t port = 0;
  std::string host_header() const;  // "127.0.0.1:<port>"
};

// Where a running server answers and how: its address, the run's key and the chat time limit.
struct LlmEndpoint {
  LoopbackAddress addr;
  std::string key;
  std::chrono::milliseconds timeout{0};
  // When it becomes true a chat under way ends within a quarter second as kIo: the program ends.
  const std::atomic<bool>* stop = nullptr;
};

// The request head: method line, Host, Authorization, Content-Type, Content-Length, Connection, each
// ended by CRLF, then one empty line.
std::string http_request_head(const LoopbackAddress& addr, std::string_view key, std::string_view method,
                              std::string_view path, size_t body_length);

// Parses a whole reply as read from the socket. kBadReply for a missing head, a status line whose
// second blank-separated field is not a 16-bit number, any Transfer-Encoding header, and a body whose
// length is unknown, over kLlmBodyMaxBytes or not equal to Content-Length.
LlmResult<HttpReply> parse_http_response(std::string_view bytes);

// One request to `addr` within `limit` (monotonic deadline; connecting within the smaller of `limit`
// and 5 s). Errors: kTimeout, kIo, kBadReply (including a reply over kLlmReplyMaxBytes). A `stop`
// that becomes true ends the wait for the reply within a quarter second as kIo.
LlmResult<HttpReply> http_request(const LoopbackAddress& addr, std::string_view key, std::string_view method,
                                  std::string_view path, std::string_view body,
                                  std::chrono::milliseconds limit, const std::atomic<bool>* stop = nullptr);

// The two messages of one chat, framed by the markers made from `nonce` (16 hexadecimal digits).
struct ChatMessages {
  std::string start_marker;  // "<<<TEXT-{nonce}>>>"
  std::string end_marker;    // "<<<END-{nonce}>>>"
  std::string system;
  std::string user;
};
// kInvalidInput when the trimmed instruction is not 1 to 4000 bytes, the text is over 120,000 bytes or
// blank, or the text holds either marker.
LlmResult<ChatMessages> chat_messages(std::string_view instruction, std::string_view text,
                                      std::string_view nonce);
// {"max_tokens":…,"messages":[{"content":…,"role":"system"},{"content":…,"role":"user"}],
//  "stream":false,"temperature":0.2}, compact, keys sorted.
std::string chat_request_body(const ChatMessages& messages, uint32_t max_tokens);
// The trimmed answer of a 200 reply's body: kBadReply without choices[0].message.content as a
// non-blank string, kTruncated when choices[0].finish_reason is "length".
LlmResult<std::string> chat_answer(std::string_view body);

// One chat with a fresh nonce: bounds checked before connecting, then POST /v1/chat/completions
// within the endpoint's time limit. 200 → the answer; 4xx → kRejected; other statuses → kBadReply;
// client errors unchanged. Blocks up to the endpoint's timeout; call it off the window loop.
LlmResult<std::string> chat_completion(const LlmEndpoint& server, std::string_view instruction,
                                       std::string_view text, uint32_t max_tokens);

}  // namespace vq
