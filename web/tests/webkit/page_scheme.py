"""Serves a built page folder to WebKitGTK the way the desktop shell does: a custom secure scheme
"vq" answering from the folder with the program's content policy. Shared by run.py and the typing
benchmark."""
import os

import gi

gi.require_version("WebKit2", "4.1")
gi.require_version("Soup", "3.0")
from gi.repository import Gio, GLib, Soup, WebKit2  # noqa: E402

POLICY = ("base-uri 'none'; connect-src 'none'; default-src 'self'; frame-ancestors 'none'; "
          "img-src 'self' data:; object-src 'none'; script-src 'self'; style-src 'self'")
TYPES = {".html": "text/html", ".js": "text/javascript", ".css": "text/css",
         ".woff2": "font/woff2", ".webp": "image/webp"}


def register_page_scheme(context, dist):
    dist = os.path.realpath(dist)

    def serve(request):
        path = request.get_path() or "/"
        target = os.path.realpath(os.path.join(dist, (path if path != "/" else "/index.html").lstrip("/")))
        if not target.startswith(dist + os.sep) or not os.path.isfile(target):
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
            return
        data = open(target, "rb").read()
        response = WebKit2.URISchemeResponse.new(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data))
        response.set_content_type(TYPES.get(os.path.splitext(target)[1], "application/octet-stream"))
        headers = Soup.MessageHeaders.new(Soup.MessageHeadersType.RESPONSE)
        headers.append("Content-Security-Policy", POLICY)
        response.set_http_headers(headers)
        request.finish_with_response(response)

    security = context.get_security_manager()
    # Module scripts and local storage need an origin that is secure and allows same-origin CORS.
    security.register_uri_scheme_as_secure("vq")
    security.register_uri_scheme_as_cors_enabled("vq")
    context.register_uri_scheme("vq", serve)
