// Snapshots of a window's page, and the automation session a WebDriver drives the windows through.

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "gtk_shell_private.h"

namespace vq::platform::detail {

// Captures a window's visible page as RGBA bytes and gives a WebDriver session a web view to work
// in. A snapshot request goes through the queue, looks the window up by label and starts WebKit's
// asynchronous capture; on_snapshot later converts the surface and reports through the caller's
// callback. The automation side names the application to the session, then answers its request for
// a view with one from an existing window.
void GtkShell::snapshot(std::string_view label, std::function<void(Result<Snapshot>)> done) {
  queue_->run_or_post([this, label = std::string(label), done = std::move(done)]() mutable {
    WindowEntry* e = find(label);
    if (e == nullptr) {
      done(unexpected(window_not_found(label)));
      return;
    }
    // WebKit carries only a raw pointer, so the callback moves to the heap; on_snapshot takes it
    // back and frees it on every return path.
    auto* heap = new std::function<void(Result<Snapshot>)>(std::move(done));
    webkit_web_view_get_snapshot(e->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, &GtkShell::on_snapshot, heap);
  });
}

void GtkShell::on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::function<void(Result<Snapshot>)>> done(
      static_cast<std::function<void(Result<Snapshot>)>*>(data));
  GError* raw = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &raw);
  GErrorPtr error(raw);
  if (surface == nullptr) {
    (*done)(unexpected(std::string(error ? error->message : "snapshot failed")));
    return;
  }
  Snapshot shot;
  cairo_surface_flush(surface);
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32 ||
      cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24) {
    shot.width = cairo_image_surface_get_width(surface);
    shot.height = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data_ptr = cairo_image_surface_get_data(surface);
    bool has_alpha = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    shot.rgba.resize(static_cast<size_t>(shot.width) * shot.height * 4);
    for (int y = 0; y < shot.height; ++y) {
      // Stride counts bytes and may exceed width * 4, so the row offset is applied to the byte
      // pointer before the cast.
      const auto* row = reinterpret_cast<const uint32_t*>(data_ptr + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < shot.width; ++x) {
        uint32_t px = row[x];
        uint8_t* out = &shot.rgba[(static_cast<size_t>(y) * shot.width + x) * 4];
        // Cairo pixels are native-endian 32-bit words, so shifts work on either byte order:
        // 0x80402010 in ARGB32 becomes 40 20 10 80.
        out[0] = (px >> 16) & 0xff;
        out[1] = (px >> 8) & 0xff;
        out[2] = px & 0xff;
        // RGB24 leaves the top byte undefined, so alpha is forced to opaque.
        out[3] = has_alpha ? (px >> 24) & 0xff : 0xff;
      }
    }
  }
  // The finish call handed over ownership; the pixels are already copied into shot.
  cairo_surface_destroy(surface);
  (*done)(std::move(shot));
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  auto* shell = static_cast<GtkShell*>(data);
  webkit_application_info_set_name(info, shell->config_.app_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_view), data);
}

// The driver's browsing context is the program's own first window; the driver never makes windows.
WebKitWebView* GtkShell::on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  // Configuration order decides: with "a" and "b" configured and only "b" present, "b" supplies
  // the view.
  for (const WindowOptions& o : shell->config_.windows) {
    if (WindowEntry* e = shell->find(o.label)) return e->view;
  }
  // No configured label matched, so any remaining window serves.
  return shell->windows_.empty() ? nullptr : shell->windows_.begin()->second->view;
}

}  // namespace vq::platform::detail
