#!/usr/bin/python3
"""Loads the built page in WebKitGTK under the test session's X server, the way the desktop shell
serves it: a custom secure scheme answering from the page folder with the content policy, and the
fake bridge as a user script. Checks that the main window reaches the home page with the faked
statistics, that nothing outside the scheme is requested, and saves a screenshot that is not blank.
Then opens the reading page, whose script select holds a long title, and checks that the content
does not grow wider than the window (WebKit counts a select's text as its overflow).

  run.py <built page folder> <fake-bridge.js> <config.json> <screenshot.png>
"""
import json
import os
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PROBE = ("JSON.stringify({h1: [...document.querySelectorAll('h1')].map(e => e.textContent),"
         " bars: document.querySelectorAll('.qx-chart-col').length, title: document.title,"
         " lang: document.documentElement.lang, fonts: document.fonts.status,"
         " calls: (window.__calls || []).map(c => c.name)})")

dist, fake_bridge, config_path, shot = sys.argv[1:5]
dist = os.path.realpath(dist)
failures = []
requested = []


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from page_scheme import register_page_scheme  # noqa: E402

context = WebKit2.WebContext.get_default()
register_page_scheme(context, dist)

content = WebKit2.UserContentManager()
config = json.load(open(config_path))
script = open(fake_bridge).read() + "\ninstallFakeBridge(" + json.dumps(config) + ");"
content.add_script(WebKit2.UserScript.new(script, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView.new_with_user_content_manager(content)
view.connect("resource-load-started", lambda _v, _r, req: requested.append(req.get_uri()))
window = Gtk.Window()
window.set_default_size(1280, 860)
window.add(view)
window.show_all()

state = {"tries": 0, "seen": None, "ready": 0}


# Opens the reading page; answers once its script select is there.
TO_READING = ("(() => { const b = [...document.querySelectorAll('nav button')].find(e => e.textContent.trim() === 'Reading');"
              " if (b) b.click(); return String(!!b); })()")
WIDTH = ("(() => { const m = document.querySelector('main.vk-content'); const s = m && m.querySelector('select');"
         " return JSON.stringify(s && s.options.length ? {scroll: m.scrollWidth, client: m.clientWidth} : null); })()")


def finish():
    outside = [u for u in requested if not u.startswith("vq://")]
    if outside:
        failures.append(f"requests outside the program: {outside}")
    seen = state["seen"] or {}
    if "Hello" not in seen.get("h1", []):
        failures.append(f"home page not reached: {seen}")
    if seen.get("bars") != 14:
        failures.append(f"expected 14 days in the chart: {seen}")
    if seen.get("title") != "Velmora Quilex":
        failures.append(f"page title: {seen.get('title')}")
    if "stats_get" not in seen.get("calls", []):
        failures.append("stats_get never called")
    subprocess.run(["import", "-window", "root", shot], check=True)
    colours = int(subprocess.run(["convert", shot, "-format", "%k", "info:"], check=True,
                                 capture_output=True, text=True).stdout.strip())
    if colours < 50:
        failures.append(f"screenshot looks blank ({colours} colours)")
    view.evaluate_javascript(TO_READING, -1, None, None, None, lambda v, r: GLib.timeout_add(200, measure))


def measure():
    state["tries"] += 1
    view.evaluate_javascript(WIDTH, -1, None, None, None, measured)
    return False


def measured(webview, result):
    try:
        width = json.loads(webview.evaluate_javascript_finish(result).to_string())
    except GLib.Error as e:
        width = {"error": str(e)}
    if width is None and state["tries"] < 150:
        GLib.timeout_add(200, measure)
        return
    if not width or "error" in width:
        failures.append(f"reading page not reached: {width}")
    elif width["scroll"] > width["client"] + 1:
        failures.append(f"reading page wider than the window: {width}")
    Gtk.main_quit()


def probed(webview, result):
    try:
        state["seen"] = json.loads(webview.evaluate_javascript_finish(result).to_string())
    except GLib.Error as e:
        state["seen"] = {"error": str(e)}
    seen = state["seen"]
    state["ready"] = state["ready"] + 1 if seen.get("bars") == 14 and seen.get("fonts") == "loaded" else 0
    # The screenshot waits for a second probe that finds the page ready, so its frame is on screen.
    if state["ready"] >= 2 or state["tries"] >= 100:
        finish()
    else:
        GLib.timeout_add(200, probe)


def probe():
    state["tries"] += 1
    view.evaluate_javascript(PROBE, -1, None, None, None, probed)
    return False


view.load_uri("vq://app/index.html")
GLib.timeout_add(200, probe)
Gtk.main()
for f in failures:
    print("not ok -", f)
print("ok - the page reaches the home page and the reading page fits in WebKitGTK" if not failures else "WebKitGTK check failed")
sys.exit(1 if failures else 0)
