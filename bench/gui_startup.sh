#!/usr/bin/env bash
# Start-up of the desktop window: from launch to the window painted. Runs under the current
# display, or under Xvfb when there is none (packages xvfb and xauth).
# usage: bench/gui_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
app=$build/ui/sortwell
[ -x "$app" ] || { echo "no $app: build first" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$build" "$runs"
fi

for _ in $(seq "$runs"); do
    SORTWELL_LAUNCH_NS=$(date +%s%N) SORTWELL_EXIT_AFTER_PAINT=1 "$app" 2>&1 |
        sed -n 's/^first paint after \([0-9.]*\) ms$/\1/p'
done | sort -n | awk '{ v[NR] = $1 } END {
    printf "runs %d: fastest %.1f ms, median %.1f ms, slowest %.1f ms\n",
           NR, v[1], v[int((NR + 1) / 2)], v[NR] }'
