/*
 * Drives one window through a chain in which each page message triggers the next step, so the
 * recorded command order proves the whole round trip. Handlers write their findings into locals of
 * the test, and these are checked once the loop has returned. The last step requests the exit that
 * ends the loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "vq/platform/window_host.h"

namespace vq::platform {
namespace {

// The page calls native, native answers, native pushes an event, the page hears it; then a close
// request is turned into a hide. Everything runs on the real loop under the session's display.
TEST(GtkWindowHostTest, PageCallsEventsAndCloseRequests) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  // Handlers capture this pointer by reference while it is still empty; it is filled after create
  // returns and before run starts the loop.
  std::unique_ptr<WindowHost> host;
  std::vector<std::string> calls;
  nlohmann::json resolved_with, event_payload;
  int close_requests = 0;
  bool hidden_after_close = false;

  WindowHostHandlers handlers;
  handlers.page_file = [](std::string_view path) -> std::optional<PageFile> {
    if (path == "/index.html") return PageFile{"text/html", "<!doctype html><script src=\"/t.js\"></script>"};
    if (path == "/t.js") {
      // The listener is registered before the first call, so it is in place when native emits the
      // event.
      return PageFile{
          "text/javascript",
          "window.__vqEvents.listen('ping-event', (e) => window.__vqInvoke('event_seen', e.payload));"
          "window.__vqInvoke('first', {n: 1}).then((v) => window.__vqInvoke('resolved', v));"};
    }
    return std::nullopt;
  };
  handlers.close_requested = [&](std::string_view label) {
    ++close_requests;
    host->hide_window(label);
    return true;
  };
  handlers.page_message = [&](std::string_view label, std::string message,
                              std::function<void(std::string)> reply) {
    EXPECT_EQ(label, "main");
    auto call = nlohmann::json::parse(message);
    const std::string cmd = call["cmd"];
    calls.push_back(cmd);
    // Dumping keeps the id a JSON literal, ready to be joined with the success flag and the value
    // in the reply text.
    const std::string id = call["id"].dump();
    if (cmd == "first") {
      EXPECT_EQ(call["args"]["n"], 1);
      reply(id + ", true, {\"got\": 1}");
    } else if (cmd == "resolved") {
      resolved_with = call["args"];
      host->emit("main", "ping-event", "\"hello\"");
      // No window here is labelled reader; delivery to main could add a second event_seen and
      // break the expected list.
      host->emit("reader", "ping-event", "\"not for main\"");
    } else if (cmd == "event_seen") {
      event_payload = call["args"];
      host->close_window("main");
      // Posted so that the state is read in a separate loop task, after the close request.
      host->post([&] {
        hidden_after_close = host->window_exists("main") && !host->window_visible("main");
        host->request_exit(7);
      });
    }
  };
  auto created = WindowHost::create(std::move(handlers));
  ASSERT_TRUE(created) << created.error().message;
  host = std::move(*created);
  WindowSpec spec;
  spec.label = "main";
  spec.title = "window host test";
  const int code = host->run([&] { ASSERT_TRUE(host->create_window(spec)); });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "resolved", "event_seen"}));
  EXPECT_EQ(resolved_with, (nlohmann::json{{"got", 1}}));
  EXPECT_EQ(event_payload, "hello");
  EXPECT_EQ(close_requests, 1);
  EXPECT_TRUE(hidden_after_close);
}

}  // namespace
}  // namespace vq::platform
