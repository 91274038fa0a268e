#!/usr/bin/env bash
# The journal's page in Debian's Chromium, headless: the journal fed by the
# simulated desktop's workday, condense answered by a stand-in model server.
# Usage: run.sh BUILD_DIR SOURCE_DIR [SCREENSHOT.png]
set -euo pipefail
build=$1 source=$2 shot=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/vesk-journal-browser-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -d "$here/node_modules/puppeteer-core" ]; then
  echo "browser test: run scripts/setup test (npm ci in $here) first" >&2
  exit 1
fi

# Local time is UTC for both sides, so the scenario's day is 2026-03-09 here and there.
export TZ=UTC

python3 "$here/model_server.py" >"$work/model.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/model.port" ] && break; sleep 0.1; done
model_port=$(head -1 "$work/model.port")

mkfifo "$work/journal.out"
XDG_DATA_HOME="$work/data" "$build/vesk-journal" --port 0 \
  --capture-command "$build/vesk-capture-sim $source/examples/workday.json --model-url http://127.0.0.1:$model_port" \
  >"$work/journal.out" 2>"$work/journal.err" &
pids+=($!)
exec 3<"$work/journal.out"
read -r -t 30 address <&3 || { cat "$work/journal.err" >&2; exit 1; }
url=${address#*open }

node "$here/page_test.mjs" "$url" "$work/profile" "$shot"
