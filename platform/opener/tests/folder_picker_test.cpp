#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "vq/platform/opener.h"

namespace vq::platform {
namespace {

using Answer = Result<std::optional<std::filesystem::path>>;

void run_pending(GMainContext* context) {
  while (g_main_context_pending(context)) g_main_context_iteration(context, FALSE);
}

bool window_titled(const char* title) {
  GList* windows = gtk_window_list_toplevels();
  bool found = false;
  for (GList* w = windows; w != nullptr; w = w->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w->data));
    found = found || (t != nullptr && std::strcmp(t, title) == 0);
  }
  g_list_free(windows);
  return found;
}

// This thread stands for the window loop's: it holds the main context and turns it only when told,
// so a pick can be posted and the loop end before the dialog is ever shown.
TEST(GtkFolderPickerTest, APickPostedJustBeforeTheLoopEndsIsAnsweredCancelledAtTheExit) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  run_pending(context);
  auto picker = make_gtk_folder_picker();

  std::promise<Answer> answered;
  auto answer = answered.get_future();
  std::thread caller(
      [&] { answered.set_value(picker->pick_folder("Posted before the exit", "/", nullptr)); });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!g_main_context_pending(context) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  picker->close_all();  // the loop has ended: what it never showed is answered now
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "a pick posted before the exit was never answered";
    run_pending(context);
    picker->close_all();
  }
  caller.join();
  Answer got = answer.get();
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_FALSE(got->has_value());

  // Its source, turned late, shows nothing; a pick after the exit is answered at once.
  run_pending(context);
  EXPECT_FALSE(window_titled("Posted before the exit"));
  std::thread([&] {
    Answer late = picker->pick_folder("After the exit", "/", nullptr);
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->has_value());
  }).join();
  g_main_context_release(context);
}

}  // namespace
}  // namespace vq::platform
