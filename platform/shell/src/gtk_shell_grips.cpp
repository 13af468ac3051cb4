// The resize grips of a frameless window. It has no frame to be resized by: input-only windows
// along its sides, stacked above the page's own window, take the pointer there, show the resize
// shape and start the window system's resize (GDK runs it itself when no window manager is there).

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <utility>

#include "gtk_shell_private.h"
#include "resize_edges.h"

namespace vq::platform::detail {
namespace {

// The edge under an event on one of the grips; none for any other window's event.
detail::ResizeEdge grip_edge(WindowEntry* e, GdkWindow* window, double x, double y) {
  for (size_t i = 0; i < e->grips.size(); ++i) {
    if (e->grips[i] != window || window == nullptr) continue;
    GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
    return detail::resize_edge_at(e->grip_areas[i].x + static_cast<int>(x),
                                  e->grip_areas[i].y + static_cast<int>(y), gdk_window_get_width(top),
                                  gdk_window_get_height(top));
  }
  return detail::ResizeEdge::kNone;
}

std::optional<GdkWindowEdge> window_edge(detail::ResizeEdge edge) {
  using detail::ResizeEdge;
  switch (edge) {
    case ResizeEdge::kTop:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::kBottom:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::kLeft:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::kRight:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::kTopLeft:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::kTopRight:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::kBottomLeft:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::kBottomRight:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
    case ResizeEdge::kNone:
      break;
  }
  return std::nullopt;
}

// The resize shape of the theme, or the X server's own when the theme has none.
GdkCursor* edge_cursor(GdkDisplay* display, detail::ResizeEdge edge) {
  using detail::ResizeEdge;
  struct Shape {
    const char* name;
    GdkCursorType fallback;
  };
  Shape shape{"default", GDK_LEFT_PTR};
  switch (edge) {
    case ResizeEdge::kTop:
      shape = {"n-resize", GDK_TOP_SIDE};
      break;
    case ResizeEdge::kBottom:
      shape = {"s-resize", GDK_BOTTOM_SIDE};
      break;
    case ResizeEdge::kLeft:
      shape = {"w-resize", GDK_LEFT_SIDE};
      break;
    case ResizeEdge::kRight:
      shape = {"e-resize", GDK_RIGHT_SIDE};
      break;
    case ResizeEdge::kTopLeft:
      shape = {"nw-resize", GDK_TOP_LEFT_CORNER};
      break;
    case ResizeEdge::kTopRight:
      shape = {"ne-resize", GDK_TOP_RIGHT_CORNER};
      break;
    case ResizeEdge::kBottomLeft:
      shape = {"sw-resize", GDK_BOTTOM_LEFT_CORNER};
      break;
    case ResizeEdge::kBottomRight:
      shape = {"se-resize", GDK_BOTTOM_RIGHT_CORNER};
      break;
    case ResizeEdge::kNone:
      break;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(display, shape.name);
  return cursor != nullptr ? cursor : gdk_cursor_new_for_display(display, shape.fallback);
}

}  // namespace

// Connected on a new window or on the spare it takes over, before it is realised.
void GtkShell::connect_grips(WindowEntry* e) {
  g_signal_connect_after(e->window, "realize", G_CALLBACK(&GtkShell::on_grips_realize), e);
  g_signal_connect(e->window, "unrealize", G_CALLBACK(&GtkShell::on_grips_unrealize), e);
  g_signal_connect_after(e->window, "size-allocate", G_CALLBACK(&GtkShell::on_grips_allocate), e);
  g_signal_connect_after(e->window, "configure-event", G_CALLBACK(&GtkShell::on_grips_configure), e);
  g_signal_connect_after(e->window, "map", G_CALLBACK(&GtkShell::on_grips_map), e);
  g_signal_connect(e->window, "window-state-event", G_CALLBACK(&GtkShell::on_grips_state), e);
  g_signal_connect(e->window, "motion-notify-event", G_CALLBACK(&GtkShell::on_grip_motion), e);
  g_signal_connect(e->window, "button-press-event", G_CALLBACK(&GtkShell::on_grip_press), e);
}

void GtkShell::on_grips_realize(GtkWidget* widget, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  GdkWindowAttr attributes{};
  attributes.window_type = GDK_WINDOW_CHILD;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.width = 1;
  attributes.height = 1;
  attributes.event_mask = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                          GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK;
  for (GdkWindow*& grip : e->grips) {
    grip = gdk_window_new(gtk_widget_get_window(widget), &attributes, 0);
    // X windows of their own: the page's window may be one, and only a sibling of the same kind
    // can be stacked above it and take the pointer first.
    gdk_window_ensure_native(grip);
    gtk_widget_register_window(widget, grip);
  }
  e->grip_shape = detail::ResizeEdge::kNone;
  place_grips(e);
}

void GtkShell::release_grips(WindowEntry* e) {
  for (GdkWindow*& grip : e->grips) {
    if (grip == nullptr) continue;
    gtk_widget_unregister_window(GTK_WIDGET(e->window), grip);
    gdk_window_destroy(std::exchange(grip, nullptr));
  }
}

void GtkShell::on_grips_unrealize(GtkWidget*, gpointer data) {
  release_grips(static_cast<WindowEntry*>(data));
}

// Along the sides, above the page's window; out of the way while the window fills its monitor.
void GtkShell::place_grips(WindowEntry* e) {
  if (e->grips[0] == nullptr) return;
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(e->window));
  const int w = gdk_window_get_width(top);
  const int h = gdk_window_get_height(top);
  const int b = detail::kResizeBorder;
  e->grip_areas = {GdkRectangle{0, 0, w, b}, GdkRectangle{0, h - b, w, b}, GdkRectangle{0, 0, b, h},
                   GdkRectangle{w - b, 0, b, h}};
  const GdkWindowState state = gdk_window_get_state(top);
  const bool filling =
      (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
  for (size_t i = 0; i < e->grips.size(); ++i) {
    const GdkRectangle& r = e->grip_areas[i];
    gdk_window_move_resize(e->grips[i], r.x, r.y, std::max(1, r.width), std::max(1, r.height));
    if (filling || w <= 2 * b || h <= 2 * b) {
      gdk_window_hide(e->grips[i]);
    } else {
      gdk_window_show(e->grips[i]);  // shown windows are raised above their siblings
    }
  }
}

void GtkShell::on_grips_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
  place_grips(static_cast<WindowEntry*>(data));
}

gboolean GtkShell::on_grips_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  place_grips(static_cast<WindowEntry*>(data));
  return FALSE;
}

void GtkShell::on_grips_map(GtkWidget*, gpointer data) { place_grips(static_cast<WindowEntry*>(data)); }

gboolean GtkShell::on_grips_state(GtkWidget*, GdkEventWindowState*, gpointer data) {
  place_grips(static_cast<WindowEntry*>(data));
  return FALSE;
}

gboolean GtkShell::on_grip_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  const detail::ResizeEdge edge = grip_edge(e, event->window, event->x, event->y);
  if (edge == detail::ResizeEdge::kNone) return FALSE;
  if (edge != e->grip_shape) {
    e->grip_shape = edge;
    GObjectPtr<GdkCursor> cursor(edge_cursor(gtk_widget_get_display(widget), edge));
    for (GdkWindow* grip : e->grips) gdk_window_set_cursor(grip, cursor.get());
  }
  return TRUE;
}

gboolean GtkShell::on_grip_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  auto edge = window_edge(grip_edge(e, event->window, event->x, event->y));
  if (!edge) return FALSE;
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    gtk_window_begin_resize_drag(e->window, *edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
  }
  return TRUE;  // the page never sees a press on the grips
}

}  // namespace vq::platform::detail
