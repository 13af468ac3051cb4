#pragma once
// What every follow test runs over: a recording event sink, the reader, a library over an
// in-memory rehearsal database, the sink slot, the follow state and a manual clock.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "vq/app_core/follow_worker.h"
#include "vq/app_core/rehearsal_schema_for_testing.h"
#include "vq/testing/recording_event_sink.h"

namespace vq::app {

// Reads `user` at each call, so a test can sign out between steps; the tests run on one thread, so
// the connection needs no lock; set_user is left empty.
inline LibraryAccess library_over_for_testing(SqlitePtr& db, const std::optional<std::string>& user) {
  LibraryAccess a;
  a.current_user = [&user] { return user; };
  a.with_connection = [&db](const std::function<CommandResult(sqlite3*)>& step) { return step(db.get()); };
  return a;
}

class FollowFixture : public ::testing::Test {
 protected:
  LibraryAccess library() { return library_over_for_testing(db_, user_); }
  FollowServices services() { return FollowServices{events_, reader_, library(), slot_, follow_, clock_}; }

  testing::RecordingEventSink events_;
  ReaderStateCell reader_;
  std::optional<std::string> user_ = "u1";
  SqlitePtr db_ = open_rehearsal_database_for_testing();
  std::shared_ptr<SinkSlot> slot_ = std::make_shared<SinkSlot>();
  FollowState follow_;
  ManualClock clock_;
};

}  // namespace vq::app
