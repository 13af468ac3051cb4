#!/usr/bin/env bash
# The real program under Xvfb: it opens its main window, a second start hands over and ends,
# closing the window while kept in the tray only hides it, and quitting ends it with exit code 0.
# Runs inside scripts/test's session (DISPLAY, D-Bus, unlocked keyring).
set -uo pipefail
build=${VQ_BUILD_DIR:?}
program=$build/app/shell/velmora-quilex
work=$(mktemp -d "${VQ_SESSION_DIR:-/tmp}/program.XXXXXX")
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
unset XDG_DATA_HOME XDG_CONFIG_HOME
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"
export title="Velmora Quilex BETA"
# WebKit's DMA-BUF renderer draws nothing on Xvfb's software display.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null' EXIT
fail() { echo "program_start: $*" >&2; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; cat "$work/program.log" >&2; exit 1; }

# Waits (bounded) until the command succeeds: starting a WebKit window takes a moment.
wait_for() { timeout 60 bash -c "until $1; do sleep 0.2; done" || fail "gave up waiting for: $1"; }
window_id() { xwininfo -root -tree | awk -v t="\"$title\":" '$2 " " $3 " " $4 == t { print $1; exit }'; }
map_state() { xwininfo -id "$(window_id)" | awk '/Map State:/ { print $3 }'; }
export -f window_id map_state

# A tray host on the session bus (a status-notifier watcher with a host registered): without one,
# closing the main window quits instead of hiding it.
/usr/bin/python3 - > "$work/watcher.log" 2>&1 <<'PY' &
from gi.repository import Gio, GLib
XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>
<property name='IsStatusNotifierHostRegistered' type='b' access='read'/></interface></node>"""
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
bus.register_object("/StatusNotifierWatcher", Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0],
                    lambda c, s, p, i, m, args, inv: inv.return_value(None),
                    lambda c, s, p, i, prop: GLib.Variant("b", True), None)
bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
              GLib.Variant("(su)", ("org.kde.StatusNotifierWatcher", 4)), None, Gio.DBusCallFlags.NONE, -1, None)
GLib.MainLoop().run()
PY
watcher=$!
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; kill "$watcher" 2>/dev/null' EXIT
wait_for "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true"

"$program" > "$work/program.log" 2>&1 &
pid=$!
wait_for '[ -n "$(xwininfo -root -tree | grep -F "\"'"$title"'\"")" ]'
wait_for '[ "$(map_state)" = IsViewable ]'
wait_for "[ -e '$HOME/.local/share/Velmora/Quilex/velmora.sqlite' ]"
head -c 16 "$HOME/.local/share/Velmora/Quilex/velmora.sqlite" | grep -q "SQLite format 3" && fail "database not encrypted"

# The embedded page is drawn: a picture of the window holds more than a background colour.
colours() { import -window "$(window_id)" "$work/shot.png" 2>/dev/null && convert "$work/shot.png" -format '%k' info:; }
export -f colours
export work
wait_for '[ "$(colours)" -gt 8 ]'

timeout 30 "$program" || fail "second start did not hand over and exit 0"
kill -0 "$pid" 2>/dev/null || fail "first instance ended on the second start"

# Connections to the instance socket that send nothing hold up no real start: with nine of them
# kept open (each one let go is opened again), a start carrying a link hands it over and exits 0,
# and the running instance hears of the link.
/usr/bin/python3 - "$XDG_RUNTIME_DIR/velmora-quilex/instance.sock" "$work/idle.ready" <<'PY' &
import select, socket, sys
def connect():
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.connect(sys.argv[1])
    return s
held = [connect() for _ in range(9)]
open(sys.argv[2], "w").close()
while True:
    for s in select.select(held, [], [])[0]:
        if not s.recv(1):
            held.remove(s)
            s.close()
            held.append(connect())
PY
idle=$!
wait_for "[ -e '$work/idle.ready' ]"
link="velmora-quilex://auth/callback?code=00000000-0000-4000-8000-000000000000&state=$(head -c 43 /dev/zero | tr '\0' a)"
timeout 30 "$program" "$link" > "$work/link.log" 2>&1
rc=$?
kill "$idle" 2>/dev/null; wait "$idle" 2>/dev/null
[ "$rc" -eq 0 ] || { cat "$work/link.log" >&2; fail "a start with a link while idle connections were held exited $rc"; }
wait_for "grep -q '^\[account\] deep link' '$work/program.log'"

# A start whose arguments cannot be handed over ends with a message; it never opens a second program.
long_arg=$(head -c 70000 /dev/zero | tr '\0' a)
if timeout 30 "$program" "$long_arg" > "$work/long.log" 2>&1; then fail "a start that could not hand over exited 0"; fi
grep -q "already running" "$work/long.log" || fail "no message for a start that could not hand over"
[ "$(xwininfo -root -tree | grep -cF "\"$title\":")" -eq 1 ] || fail "a second main window appeared"
kill -0 "$pid" 2>/dev/null || fail "first instance ended on a start that could not hand over"

# Private files: the database and WebKit's own data and cache.
data=$HOME/.local/share/Velmora/Quilex
[ "$(stat -c %a "$data/velmora.sqlite")" = 600 ] || fail "velmora.sqlite is not 0600"
for dir in "$HOME/.local/share/velmora-quilex" "$HOME/.cache/velmora-quilex"; do
  [ -d "$dir" ] || continue
  [ "$(stat -c %a "$dir")" = 700 ] || fail "$dir is not 0700"
  open_files=$(find "$dir" -type f -perm /077 | head -3)
  [ -z "$open_files" ] || fail "files others can read: $open_files"
done

# A window-manager close: keepInTray cannot be read yet, so the window stays, hidden.
python3 - "$(window_id)" <<'PY' || fail "could not send the close request"
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
display = x.XOpenDisplay(None)
window = int(sys.argv[1], 16)
event = Event()
event.xclient.type = 33
event.xclient.window = window
event.xclient.message_type = x.XInternAtom(display, b"WM_PROTOCOLS", 0)
event.xclient.format = 32
event.xclient.data[0] = x.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(display, window, 0, 0, ctypes.byref(event))
x.XFlush(display)
PY
wait_for '[ "$(map_state)" = IsUnMapped ]'
kill -0 "$pid" 2>/dev/null || fail "closing the main window ended the program"

# A second start brings the hidden window back.
timeout 30 "$program" || fail "second start failed"
wait_for '[ "$(map_state)" = IsViewable ]'

# Quit: the program ends with exit code 0.
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "quit ended with exit code $rc"

# A launch at login starts hidden; a second start brings the window forward.
"$program" --autostart > "$work/program.log" 2>&1 &
pid=$!
wait_for '[ -n "$(window_id)" ]'
wait_for '[ "$(map_state)" = IsUnMapped ]'
timeout 30 "$program" || fail "second start failed"
wait_for '[ "$(map_state)" = IsViewable ]'
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" -eq 0 ] || fail "quit ended with exit code $rc"
rm -rf "$work"
echo "program_start: ok"
