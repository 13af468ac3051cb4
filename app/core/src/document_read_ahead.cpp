#include "document_read_ahead.h"

#include <algorithm>

namespace vq::app {
namespace {

// Four readers already keep one disk and the caller's inserts busy; more only crowd the machine
// the page is starting on.
size_t reader_count() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores == 0 ? 1 : cores, 1, 4);
}

}  // namespace

DocumentReadAhead::DocumentReadAhead(std::filesystem::path folder, std::vector<std::string> names)
    : folder_(std::move(folder)), names_(std::move(names)) {
  size_t readers = reader_count();
  if (names_.size() < kParallelFrom || readers < 2) return;
  window_.resize(readers * 4);
  readers_.reserve(readers);
  for (size_t i = 0; i < readers; ++i) readers_.emplace_back([this] { read_loop(); });
}

DocumentReadAhead::~DocumentReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  readers_.clear();  // joins
}

// A hand-off wakes the other side only when it waits: waking costs more than most reads.
void DocumentReadAhead::read_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!stopping_ && claimed_ < names_.size() && claimed_ >= done_ + window_.size()) {
      ++readers_waiting_;
      room_.wait(lock);
      --readers_waiting_;
    }
    if (stopping_ || claimed_ >= names_.size()) return;
    size_t index = claimed_++;
    lock.unlock();
    auto doc = read_script_document(folder_, names_[index]);
    lock.lock();
    window_[index % window_.size()].emplace(std::move(doc));
    if (caller_waits_for_ == index) ready_.notify_one();
  }
}

Result<ScriptDocument> DocumentReadAhead::next() {
  if (taken_ >= names_.size()) return store_error("no document left to read");
  size_t index = taken_++;
  if (readers_.empty()) return read_script_document(folder_, names_[index]);
  std::unique_lock lock(mutex_);
  auto& slot = window_[index % window_.size()];
  while (!slot.has_value()) {
    caller_waits_for_ = index;
    ready_.wait(lock);
  }
  caller_waits_for_ = kNobody;
  Result<ScriptDocument> doc = std::move(*slot);
  slot.reset();
  done_ = index + 1;
  if (readers_waiting_ > 0) room_.notify_all();
  return doc;
}

}  // namespace vq::app
