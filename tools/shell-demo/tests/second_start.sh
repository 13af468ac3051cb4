#!/usr/bin/env bash
# A second start of the demo hands its arguments to the running one and exits; "--quit" ends it.
set -uo pipefail
demo=$1
[ -n "${DISPLAY:-}" ] || { echo "no X display in this session"; exit 77; }
work=$(mktemp -d /tmp/vq-second-start.XXXXXX)
trap 'kill "$first" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 0700 "$work/run"
export XDG_RUNTIME_DIR=$work/run
mkfifo "$work/out"
"$demo" > "$work/out" &
first=$!
exec 3< "$work/out"
fail() { echo "FAIL: $*"; exit 1; }
# A line-by-line read of the first instance's output; ctest's time limit ends a hang.
read -r line <&3 || fail "first instance ended early"
[ "$line" = "ready" ] || fail "expected ready, got: $line"

# GTK's warnings go to standard error; the hand-off answer is on standard output.
second=$("$demo" "velmora-quilex://auth/callback?code=x" 2> "$work/second.err")
[ $? -eq 0 ] || fail "second start failed: $second $(cat "$work/second.err")"
[ "$second" = "handed off" ] || fail "second start said: $second"
read -r line <&3 || fail "first instance ended early"
[ "$line" = "second-start: [\"$demo\",\"velmora-quilex://auth/callback?code=x\"]" ] || fail "got: $line"

"$demo" --quit > /dev/null || fail "third start failed"
wait "$first"
code=$?
[ $code -eq 0 ] || fail "first instance exited with $code"
echo "ok"
