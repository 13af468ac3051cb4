#pragma once
// DocumentReadAhead: reads a list of documents on a few threads, ahead of one caller who takes them
// in the order given. Reading, checking, stamping and counting a file is most of the cost of a
// first listing and needs nothing of the database, so the caller keeps its writes in order while
// the files are read in parallel. Short lists are read inline: threads would cost more than they
// save. At most a small window of read documents waits for the caller, which bounds the memory.

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vq/app_core/script_index.h"

namespace vq::app {

class DocumentReadAhead {
 public:
  // Lists shorter than this are read on the caller's thread.
  static constexpr size_t kParallelFrom = 32;

  DocumentReadAhead(std::filesystem::path folder, std::vector<std::string> names);
  DocumentReadAhead(const DocumentReadAhead&) = delete;
  DocumentReadAhead& operator=(const DocumentReadAhead&) = delete;
  ~DocumentReadAhead();  // stops the readers; what they hold is dropped

  // `read_script_document` of the next name in the list; call at most once per name.
  Result<ScriptDocument> next();

 private:
  void read_loop();

  const std::filesystem::path folder_;
  const std::vector<std::string> names_;
  size_t taken_ = 0;  // names handed to the caller; the caller's thread only

  static constexpr size_t kNobody = static_cast<size_t>(-1);
  std::mutex mutex_;
  std::condition_variable ready_;  // the caller waits here for the document caller_waits_for_
  std::condition_variable room_;   // readers wait here for a free slot
  size_t caller_waits_for_ = kNobody;
  size_t readers_waiting_ = 0;
  size_t claimed_ = 0;  // names a reader has started on
  size_t done_ = 0;     // names handed out, as the readers see it
  bool stopping_ = false;
  std::vector<std::optional<Result<ScriptDocument>>> window_;  // slot i % size for name i
  std::vector<std::jthread> readers_;
};

}  // namespace vq::app
