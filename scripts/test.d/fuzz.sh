#!/usr/bin/env bash
# Smoke run of every libFuzzer target (fuzz/, built by scripts/setup in build-fuzz) over its seed
# corpus for a few seconds each, with each target's executions per second. A crash, a leak or a
# broken property fails the suite and keeps the input in build-fuzz/artifacts.
# A long run, keeping new inputs in build-fuzz/corpus/<target>:
#   VQ_FUZZ_SECONDS=1800 scripts/test.d/fuzz.sh [target ...]
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fuzz_dir=${VQ_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${VQ_FUZZ_SECONDS:-3}
symbolizer=$(command -v llvm-symbolizer-14 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

if [ -n "${VQ_FUZZ_SECONDS:-}" ]; then
  keep=$fuzz_dir
else
  keep=$(mktemp -d "${VQ_SESSION_DIR:-/tmp}/fuzz.XXXXXX")
  trap 'rm -rf "$keep"' EXIT
fi
artifacts=$fuzz_dir/artifacts
mkdir -p "$artifacts"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$root"/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

status=0
for name in "${targets[@]}"; do
  program=$fuzz_dir/fuzz/${name}_fuzz
  if [ ! -x "$program" ]; then
    echo "fuzz $name: $program missing (scripts/setup builds it)"
    status=1
    continue
  fi
  mkdir -p "$keep/corpus/$name"
  log=$keep/$name.log
  if "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$name-" "$keep/corpus/$name" "$root/fuzz/corpus/$name" > "$log" 2>&1; then
    runs=$(awk '/stat::number_of_executed_units:/ { print $2 }' "$log")
    rate=$(awk '/stat::average_exec_per_sec:/ { print $2 }' "$log")
    echo "fuzz $name: $rate exec/s ($runs runs in ${seconds}s)"
  else
    echo "fuzz $name: FAILED (input kept in $artifacts)"
    tail -n 60 "$log"
    status=1
  fi
done
exit $status
