// The page's URI scheme: the program's embedded files, served with the page's content policy, and
// the navigation policy that keeps every webview on the program's own origin.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gtk_shell_private.h"
#include "page_bridge.h"
#include "vq/base/diag.h"
#include "vq/platform/assets.h"

namespace vq::platform::detail {

// Both outcomes meet in one finish call: a resolved asset goes out as status 200 with its bytes,
// and any failure as an empty 404, so the request is answered either way. A null path is looked up
// as the empty one.
void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<GtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only the program's own host is served; "quilex://elsewhere/..." is not the page.
  auto asset = (uri != nullptr && detail::is_app_uri(uri))
                   ? resolve_asset(shell->config_.assets, path != nullptr ? path : "")
                   : Result<ServedAsset>(unexpected(ErrorCode::kNotFound, "asset not found"));
  if (diag::verbose()) {
    diag::log("shell", "asset {} -> {}", path != nullptr ? path : "", asset ? "200" : "404");
  }
  // These headers have no guard until set_http_headers takes them over near the end, so an early
  // return added in between would leak them. The content policy goes on the 404 as well.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", shell->config_.content_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  GObjectPtr<GInputStream> stream;
  gint64 length;
  int status;
  const char* reason;
  std::string media_type;
  if (asset) {
    // The vector moves to the heap so that the GBytes can point into its buffer without a copy.
    // The free function deletes it with the last reference, which may be the stream's and so
    // outlast this function.
    auto* bytes = new std::vector<uint8_t>(std::move(asset->bytes));
    GBytesPtr gbytes(g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); },
        bytes));
    length = static_cast<gint64>(g_bytes_get_size(gbytes.get()));
    stream.reset(g_memory_input_stream_new_from_bytes(gbytes.get()));
    status = 200;
    reason = "OK";
    media_type = asset->media_type;
  } else {
    // The page sees a 404 for every failure; one that is not a plain miss is logged even when
    // verbose output is off.
    if (asset.error().code != ErrorCode::kNotFound) diag::log("shell", "{}", asset.error().message);
    stream.reset(g_memory_input_stream_new());
    length = 0;
    status = 404;
    reason = "Not Found";
    media_type = "text/plain";
  }
  // With explicit headers WebKit takes the media type from them, not from set_content_type.
  soup_message_headers_replace(headers, "Content-Type", media_type.c_str());
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// TRUE tells WebKit that the decision was made here; FALSE leaves it to WebKit's default handling,
// as happens for navigations within the program's origin and for response decisions.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* e = static_cast<WindowEntry*>(data);
  // No URI is checked here: even a page of the program's own origin may not open a new window.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    diag::log("shell", "new window refused in `{}`", e->label);
    webkit_policy_decision_ignore(decision);
    e->shell->refused(e, decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    // A navigation without a URI counts as foreign and is reported with an empty one.
    if (uri == nullptr || !detail::is_app_uri(uri)) {
      diag::log("shell", "navigation away from the program refused in `{}`", e->label);
      WindowEvent event{WindowEventKind::kNavigationRefused, e->label};
      event.uri = uri != nullptr ? uri : "";
      webkit_policy_decision_ignore(decision);
      e->shell->deliver(event);
      return TRUE;
    }
  }
  return FALSE;
}

// Reads the target from the decision, so it must be called while WebKit still holds that decision.
// The cast fits navigation and new-window decisions, not response ones. The action and request are
// borrowed and must not be freed.
void GtkShell::refused(WindowEntry* e, WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  WindowEvent event{WindowEventKind::kNavigationRefused, e->label};
  event.uri = uri != nullptr ? uri : "";
  deliver(event);
}

}  // namespace vq::platform::detail
