#!/usr/bin/python3
"""Key latency of the page's text boxes in WebKitGTK, run by hand inside scripts/test's session (it
needs its X server): the built page is served as tests/webkit/page_scheme.py serves it, with the fake
bridge; a sentence is typed with xdotool at 12.5 keys a second into the feedback box, then into the
script editor, and each key is timed from its keydown to the frame after it. Prints one line per box:
keys seen, mean and worst milliseconds, and whether the box holds the whole sentence.

  typing-webkit.py <built page folder>
"""
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "webkit"))
from page_scheme import register_page_scheme  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SENTENCE = "Second message typed at a normal pace."
dist = os.path.realpath(sys.argv[1])
now = int(time.time())
config = json.load(open(os.path.join(HERE, "..", "webkit", "home.json")))
config["answers"].update({
    "feedback_list": [],
    "documents_info": {"dir": "/home/ana/Quilex", "isDefault": True, "sync": None, "noticeSeen": True},
    "scripts_list": [{"id": 7, "title": "Talk", "words": 1, "updatedAt": now}],
    "script_get": {"id": 7, "title": "Talk", "body": "", "recognitionLang": None, "version": "v1", "updatedAt": now},
    "script_update": {"version": "v2", "updatedAt": now},
    "reading_counts": [],
    "script_sections": [],
})


context = WebKit2.WebContext.get_default()
register_page_scheme(context, dist)
content = WebKit2.UserContentManager()
bridge = open(os.path.join(HERE, "..", "browser", "fake-bridge.js")).read()
content.add_script(WebKit2.UserScript.new(bridge + "\ninstallFakeBridge(" + json.dumps(config) + ");",
                                          WebKit2.UserContentInjectedFrames.TOP_FRAME,
                                          WebKit2.UserScriptInjectionTime.START, None, None))
view = WebKit2.WebView.new_with_user_content_manager(content)
window = Gtk.Window()
window.set_default_size(1280, 800)
window.add(view)
window.show_all()

# Each box: how to reach it from the home page, and its text box.
BOXES = [
    ("feedback", "[...document.querySelectorAll('button')].find(e => e.textContent.trim() === 'Help').click();"
                 " setTimeout(() => [...document.querySelectorAll('[role=menuitem]')].find(e => e.textContent.trim() === 'Send feedback').click(), 300);",
     ".qx-feedback-form textarea"),
    ("editor", "[...document.querySelectorAll('nav button')].find(e => e.textContent.trim() === 'Scripts').click();"
               " setTimeout(() => document.querySelector('tr[data-script-id=\"7\"] .qx-script-open').click(), 500);",
     "#qx-script-body"),
]
ARM = ("(() => { const t = document.querySelector('%s'); if (!t) return false; window.__lat = [];"
       " t.addEventListener('keydown', () => { const s = performance.now();"
       " requestAnimationFrame(() => setTimeout(() => window.__lat.push(performance.now() - s), 0)); });"
       " t.focus(); return true; })()")
READ = ("JSON.stringify({ keys: window.__lat.length, mean: window.__lat.reduce((a, b) => a + b, 0) / Math.max(1, window.__lat.length),"
        " worst: Math.max(0, ...window.__lat), whole: document.activeElement && document.activeElement.value === '%s' })" % SENTENCE)
queue = list(BOXES)


def js(code, then=None):
    def done(v, r):
        value = v.evaluate_javascript_finish(r)
        if then:
            then(value.to_string())
    view.evaluate_javascript(code, -1, None, None, None, done)


def next_box():
    if not queue:
        Gtk.main_quit()
        return False
    name, go, box = queue[0]
    js("(() => { %s return true; })()" % go, lambda _r: GLib.timeout_add(2500, lambda: arm(name, box)))
    return False


def arm(name, box):
    def typed(ready):
        if ready != "true":
            print(f"{name}: box not found", flush=True)
        else:
            subprocess.run(["xdotool", "type", "--delay", "80", SENTENCE], check=True)
        GLib.timeout_add(2000, lambda: read(name))
    js(ARM % box, typed)
    return False


def read(name):
    def show(result):
        print(f"{name}: {result}", flush=True)
        queue.pop(0)
        js("document.querySelector('[data-tour=\"nav-home\"], nav button').click(); true", lambda _r: GLib.timeout_add(1000, next_box))
    js(READ, show)
    return False


view.load_uri("vq://localhost/index.html")
GLib.timeout_add(4000, next_box)
Gtk.main()
