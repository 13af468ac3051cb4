#!/usr/bin/env bash
# The page's suites: type check, Vitest over the pure modules, and the browser tests of the built
# page in Chromium with a fake bridge, and the same page in WebKitGTK on a custom scheme (screenshots
# land in the build folder).
set -euo pipefail
root=${VQ_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${VQ_BUILD_DIR:-$root/build}
cd "$root/web"
status=0
echo "-- web: type check"
node_modules/.bin/tsc --noEmit -p . || status=1
# The script the shell injects into every window lives with the shell; only its syntax is checked
# here, as it runs before the page and has no types of its own.
node --check "$root/platform/shell/src/page_bridge.js" || status=1
echo "-- web: vitest"
node_modules/.bin/vitest run --reporter=dot || status=1
echo "-- web: browser"
if [ -f "$build/web/page/dist/index.html" ]; then
  node tests/browser/run.mjs --dist "$build/web/page/dist" --out "$build/web/screenshots" || status=1
else
  echo "built page missing in $build/web/page/dist: run scripts/setup" >&2
  status=1
fi
echo "-- web: WebKitGTK"
if [ -z "${DISPLAY:-}" ]; then
  echo "no X display: the WebKitGTK check runs inside scripts/test" >&2
  status=1
elif [ -f "$build/web/page/dist/index.html" ]; then
  # Xvfb has no GPU buffers to share, so WebKit draws through shared memory.
  WEBKIT_DISABLE_DMABUF_RENDERER=1 /usr/bin/python3 tests/webkit/run.py "$build/web/page/dist" \
    tests/browser/fake-bridge.js tests/webkit/home.json "$build/web/screenshots/webkit-home-en.png" || status=1
fi
exit $status
