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
  if (it != permissions.end() && it->second.contains(std::string(command))) return std::nullopt;
  return fmt::format("Command {} not allowed by ACL", command);
}

std::string default_content_policy() {
  return "base-uri 'none'; connect-src 'self'; default-src 'self'; frame-ancestors 'none'; "
         "img-src 'self' data:; object-src 'none'; script-src 'self'; style-src 'self'";
}

}  // namespace vq::platform
