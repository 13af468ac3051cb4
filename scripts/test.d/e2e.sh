#!/usr/bin/env bash
# End-to-end suites of the real program under Xvfb, driven through WebKitWebDriver: sign-in to the
# home page, the browser sign-in coming back through the desktop's link handler, a scrolling
# reading from the script editor to the day's statistics, a hundred readings in one run (each reader
# at its own place with its own text, the web processes' memory bounded), the reader under a window manager (not
# focused when it opens, not in the window list, its keys working once clicked), the keyboard focus
# without a window manager, frameless windows resized from their edges, the first run from the introduction
# slides to the frame, quitting while four downloads, an installer and an assistant job hang, quitting
# in the middle of a voice reading with saves on their way and an update waiting, second starts while
# the first is starting and while it quits, the main frame under a
# window manager (refused shortcuts mended, the update banner and its installer), one first use under a window
# manager with the global shortcuts pressed through xdotool, a new user's walk by keyboard under
# openbox and by mouse without a window manager (refused shortcuts, Tab, tooltips), a documents
# folder of 10,000 scripts listed while the window keeps drawing, a locked keyring at the start and
# a keyring daemon that restarts locked mid-session, the program's own files damaged or replaced from
# outside, the desktop session ending (SIGHUP, the display lost) with work on its way, folder
# dialogs left open at a quit, a documents-folder move to another disk killed part way, and a calibration
# with a microphone that hears digital silence. Runs inside
# scripts/test's session (DISPLAY, D-Bus, unlocked keyring, the local account service);
# screenshots land in the build folder.
set -uo pipefail
root=${VQ_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VQ_BUILD_DIR:-$root/build}
export VQ_BUILD_DIR=$build
if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: the end-to-end suites run inside scripts/test" >&2
  exit 1
fi
if [ -z "${VQ_SESSION_DIR:-}" ] || [ ! -s "$VQ_SESSION_DIR/account-port" ]; then
  echo "no local account service in this session: the end-to-end suites run inside scripts/test" >&2
  exit 1
fi
if [ ! -x "$build/app/shell/velmora-quilex" ] || [ ! -f "$build/web/page/dist/index.html" ]; then
  echo "program or built page missing in $build: run scripts/setup" >&2
  exit 1
fi
if ! command -v WebKitWebDriver > /dev/null; then
  echo "WebKitWebDriver missing (Debian package webkit2gtk-driver): run scripts/setup" >&2
  exit 1
fi
cd "$root/web" || exit 1
suites=(tests/e2e/signin.e2e.mjs tests/e2e/browser-signin.e2e.mjs tests/e2e/ending.e2e.mjs tests/e2e/quit.e2e.mjs
        tests/e2e/second-start.e2e.mjs tests/e2e/reader.e2e.mjs
        tests/e2e/reader-cycles.e2e.mjs tests/e2e/reader-focus.e2e.mjs tests/e2e/focus-alone.e2e.mjs tests/e2e/resize.e2e.mjs
        tests/e2e/assistant.e2e.mjs tests/e2e/settings.e2e.mjs
        tests/e2e/onboarding.e2e.mjs tests/e2e/about.e2e.mjs tests/e2e/frame.e2e.mjs
        tests/e2e/first-use.e2e.mjs tests/e2e/first-walk.e2e.mjs tests/e2e/notices.e2e.mjs
        tests/e2e/models.e2e.mjs
        tests/e2e/large-library.e2e.mjs
        tests/e2e/locked-keyring.e2e.mjs tests/e2e/keyring-restart.e2e.mjs
        tests/e2e/hostile-files.e2e.mjs
        tests/e2e/interrupted-moves.e2e.mjs
        tests/e2e/full-disk.e2e.mjs
        tests/e2e/session-end.e2e.mjs tests/e2e/folder-dialog.e2e.mjs
        tests/e2e/documents-move.e2e.mjs tests/e2e/calibration.e2e.mjs)
# VQ_E2E names one suite to run alone (for example "first-use").
[ -n "${VQ_E2E:-}" ] && suites=("tests/e2e/${VQ_E2E}.e2e.mjs")
status=0
for suite in "${suites[@]}"; do
  echo "-- e2e: $suite"
  # Each suite bounds its own waits; this bounds a suite that hangs in spite of them.
  timeout --kill-after=10 300 node "$suite" || status=1
done
exit $status
