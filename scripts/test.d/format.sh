#!/usr/bin/env bash
# The format checks: every tracked C++ source and header of the project's own folders must be as
# clang-format (the root .clang-format) writes it, and the page's TypeScript and JavaScript as
# Prettier (pinned in web/package.json, web/.prettierrc.json) writes it. Pinned third-party code is
# not ours to format. Lists the files that differ and fails; `clang-format -i <file>` mends one,
# `npm run format` in web/ the page. Needs no session.
set -euo pipefail
root=${VQ_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$root"
format=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$format" ]; then
  echo "clang-format missing: run scripts/setup" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- app shared platform testing web/include web/native tools fuzz |
  grep -zE '\.(cpp|h)$' | grep -zvE '(^|/)(deps|third[-_]party)/' || true)
# Batched, three at a time: one clang-format per file takes minutes on a busy machine.
status=0
output=$(printf '%s\0' "${files[@]}" | xargs -0 -n 64 -P 3 "$format" --dry-run -Werror 2>&1) || status=$?
mapfile -t unformatted < <(sed -nE 's/^(.+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' \
  <<< "$output" | sort -u)
# A failure that names no file (a broken .clang-format, a crash) must not pass as formatted.
if [ $status -ne 0 ] && [ ${#unformatted[@]} -eq 0 ]; then
  printf '%s\n' "$output" >&2
  echo "clang-format failed" >&2
  exit 1
fi
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not formatted by clang-format (${#unformatted[@]} of ${#files[@]} files):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "${#files[@]} files formatted"

prettier=$root/web/node_modules/.bin/prettier
if [ ! -x "$prettier" ]; then
  echo "prettier missing in web/node_modules: run scripts/setup" >&2
  exit 1
fi
(cd "$root/web" && npm run --silent format:check) || {
  echo "the page is not formatted by Prettier: run \`npm run format\` in web/" >&2
  exit 1
}
echo "the page is formatted"
