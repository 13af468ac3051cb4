/*
 * Gives a page call one answer at most, and builds the text of permission refusals and of the
 * page's content policy. An InvokeReply holds its sender until resolve or reject uses it up; one
 * that is dropped or overwritten while still holding a sender rejects its call.
 */
#include <fmt/format.h>

#include "vq/platform/shell.h"

namespace vq::platform {

InvokeReply& InvokeReply::operator=(InvokeReply&& other) noexcept {
  if (this != &other) {
    if (sender_) reject(fmt::format("Command {} not found", command_));
    command_ = std::move(other.command_);
    sender_ = std::move(other.sender_);
    other.sender_ = nullptr;
  }
  return *this;
}

InvokeReply::~InvokeReply() {
  if (sender_) reject(fmt::format("Command {} not found", command_));
}

void InvokeReply::resolve(std::string json_text) {
  if (!sender_) return;
  // The sender is taken out and cleared before the call, so a second answer, even from inside the
  // sender, finds nothing to send.
  Sender sender = std::move(sender_);
  sender_ = nullptr;
  sender(true, std::move(json_text));
}

void InvokeReply::reject(std::string message) {
  if (!sender_) return;
  Sender sender = std::move(sender_);
  sender_ = nullptr;
  sender(false, std::move(message));
}

std::optional<std::string> permission_failure(const WindowPermissions& permissions, std::string_view label,
                                              std::string_view command) {
  auto it = permissions.find(label);
  // An unlisted label and an unlisted command get the same refusal.
  if (it != permissions.end() && it->second.contains(std::string(command))) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string page_content_policy(std::string_view connect_sources,
                                std::span<const std::string> script_sources) {
  std::string script_src = "'self'";
  for (const std::string& source : script_sources) script_src += " " + source;
  // Connect sources replace 'none', while script sources are added after 'self'.
  const std::string connect_src = connect_sources.empty() ? "'none'" : std::string(connect_sources);
  return "base-uri 'none'; connect-src " + connect_src +
         "; default-src 'self'; frame-ancestors 'none'; img-src 'self' data:; object-src 'none'; "
         "script-src " +
         script_src + "; style-src 'self'";
}

}  // namespace vq::platform
