/*
 * Derives the reader window's options from the settings, and sizes and places the window through
 * its host.
 */
#include "vq/app_shell/reader_window.h"

#include "vq/core/events.h"
#include "vq/desktop/product.h"

namespace vq::app {

ReaderWindowOptions reader_window_options(const ReaderSettings& settings) {
  ReaderWindowOptions o;
  o.label = std::string(events::kReader);
  o.page = std::string(kReaderPage);
  o.title = std::string(velmora_desktop::product().display_name);
  o.width = settings.width;
  o.height = settings.height;
  o.content_protected = settings.hide_from_capture;
  return o;
}

size_t query_primary_index(ReaderWindowHost& host, const std::vector<Monitor>& list) {
  auto primary = host.primary_monitor();
  // A failed query falls back to the first entry; a successful query that found no primary passes
  // its empty optional on.
  if (!primary) return 0;
  return primary_monitor_index(list, *primary);
}

Result<void> place_reader_window(ReaderWindowHost& host, const ReaderSettings& settings, bool placing) {
  VQ_TRY_VOID(host.set_reader_size(settings.width, settings.height));
  if (!placing) return ok();
  VQ_TRY(std::vector<Monitor> list, host.monitors());
  auto at = reader_window_position(settings, list, query_primary_index(host, list));
  // Having no position to set counts as success: the window keeps its new size and stays where it
  // is.
  if (!at) return ok();
  return host.set_reader_position(*at);
}

}  // namespace vq::app
