// The window kept ready (keep_ready) and the reuse of its webview.
//
// Traps it works around:
// - A new webview starts a web process and loads the page, which takes a second or more; the window
//   kept ready (keep_ready) has done both before it is asked for. It is never realised until it is
//   taken over, so it has no X window, no place in the window cycle and can still take any visual.
//   Its page runs in the web process of the first page that came up (a related view): a process of
//   its own would hold as much memory again for a window that mostly waits.
// - WebKit does not give back what a webview took in its web process (about 2 MB a view, shared
//   with the main window's page), so the window kept ready is made once: when the window that took
//   it over goes, its webview moves into a new, never realised toplevel and is kept again, its page
//   left running. Only the toplevel is new each time, so every window property starts afresh.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <mutex>
#include <utility>

#include "gtk_shell_private.h"
#include "vq/base/diag.h"

namespace vq::platform::detail {

void GtkShell::keep_ready(WindowOptions options) {
  queue_->run_or_post([this, options = std::move(options)]() mutable {
    spare_options_ = std::move(options);
    schedule_spare();
  });
}

// The spare, when it was kept for this label and page; it keeps its serial, so the answers to
// what its page asked before are still delivered.
std::unique_ptr<WindowEntry> GtkShell::take_spare(const WindowOptions& o) {
  if (!spare_ || spare_->label != o.label || spare_page_ != o.page) return nullptr;
  spare_->spare = false;
  diag::log("shell", "window `{}` takes over the page kept ready", o.label);
  return std::move(spare_);
}

// Whether the window holding the label kept ready, now going, is to be kept again in its place.
bool GtkShell::keeps_again(const WindowEntry* e) {
  if (e->spare || e->page_left_ended || !spare_options_ || !spare_allowed_ || spare_ || !running_ ||
      quit_requested_)
    return false;
  if (spare_options_->label != e->label || spare_options_->page != e->page) return false;
  auto it = windows_.find(e->label);
  return it != windows_.end() && it->second.get() == e;
}

// The going window's entry becomes the spare, and its view, its page still running, is kept ready
// again in a new toplevel; the old one is destroyed without it. Called from the old toplevel's
// "destroy", before GTK destroys its children. Its serial stays, so answers to its page still
// reach it; the window's end is delivered as any other's.
void GtkShell::keep_again(WindowEntry* e) {
  std::string label = e->label;
  g_signal_handlers_disconnect_by_data(e->window, e);
  auto it = windows_.find(label);
  spare_ = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.erase(label);
  }
  g_object_ref(e->view);
  gtk_container_remove(GTK_CONTAINER(e->window), GTK_WIDGET(e->view));
  attach_window(e);
  g_object_unref(e->view);
  e->spare = true;
  e->mapped = false;
  e->keyboard_on_map = false;
  e->pressed = false;
  e->resize_grips = false;
  e->grip_shape = detail::ResizeEdge::kNone;
  gtk_widget_show(GTK_WIDGET(e->view));
  spare_page_ = e->page;
  diag::log("shell", "window `{}` gone; its page is kept ready again", label);
  WindowEvent event{WindowEventKind::kDestroyed, label};
  deliver(event);
}

// The spare is made on an idle turn of the loop once a page is up, and again after the window
// that took it over is gone; never while a window holds its label, nor once the loop is ending.
bool GtkShell::spare_wanted() {
  return spare_options_ && spare_allowed_ && !spare_ && running_ && !quit_requested_ &&
         find(spare_options_->label) == nullptr;
}

void GtkShell::schedule_spare() {
  if (spare_source_ != 0 || !spare_wanted()) return;
  spare_source_ = g_idle_add_full(G_PRIORITY_LOW, &GtkShell::on_make_spare, this, nullptr);
}

// Asked again: the loop may have ended, or a window taken the label, since it was scheduled.
gboolean GtkShell::on_make_spare(gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  shell->spare_source_ = 0;
  if (!shell->spare_wanted()) return G_SOURCE_REMOVE;
  const auto& o = shell->spare_options_;
  WindowEntry* host = shell->find(shell->spare_host_);
  shell->spare_ = shell->new_entry(o->label, o->page, host != nullptr ? host->view : nullptr);
  shell->spare_->spare = true;
  shell->spare_page_ = o->page;
  gtk_widget_show(GTK_WIDGET(shell->spare_->view));
  return G_SOURCE_REMOVE;
}

}  // namespace vq::platform::detail
