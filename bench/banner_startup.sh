#!/usr/bin/env bash
# What the banner costs the window: first paint with and without the browser module, when the
# banner's page has loaded, the longest event-loop gap until then (with the browser in its helper
# process, as on X11, and for comparison inside the program, as where the window cannot embed
# the helper's window), and the memory the browser adds (proportional set size of the program
# and its browser processes). The banner page comes from a local server (python3). Runs under the
# current display, or under Xvfb when there is none.
# usage: bench/banner_startup.sh [BUILD_DIR] [RUNS]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
here=$(dirname "$0")
app=$build/ui/sortwell
[ -x "$app" ] || { echo "no $app: build first" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$build" "$runs"
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

site=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$site"' EXIT
mkdir -p "$site/listworks"
cat > "$site/listworks/ad.htm" <<'PAGE'
<!doctype html><html><head><title>ad</title></head>
<body style="margin:0;background:#fff6d5;font:14px sans-serif">
<a href="/offer.htm" target="_blank">本周优惠：邮件营销服务</a> <a href="qzr:refresh">刷新</a>
</body></html>
PAGE
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
server=$!
export SORTWELL_BANNER_URL="http://127.0.0.1:$port/listworks/ad.htm"
for _ in $(seq 50); do
    python3 -c "import urllib.request, sys; urllib.request.urlopen(sys.argv[1])" \
        "$SORTWELL_BANNER_URL" 2>/dev/null && break
    sleep 0.1
done
python3 -c "import urllib.request, sys; urllib.request.urlopen(sys.argv[1])" "$SORTWELL_BANNER_URL" ||
    { echo "the local page server did not start on port $port" >&2; exit 1; }

summary() {
    sort -n | awk '{ v[NR] = $1 } END {
        printf "fastest %.1f ms, median %.1f ms, slowest %.1f ms (%d runs)\n",
               v[1], v[int((NR + 1) / 2)], v[NR], NR }'
}
echo "first paint, without the browser module: $(SORTWELL_BROWSER_MODULE=/nonexistent "$here/gui_startup.sh" "$build" "$runs")"
echo "first paint, with the banner:            $("$here/gui_startup.sh" "$build" "$runs")"

# One launch a line: when the page had loaded, and the longest event-loop gap until then.
page_loads() {
    for _ in $(seq "$runs"); do
        SORTWELL_LAUNCH_NS=$(date +%s%N) SORTWELL_EXIT_AFTER_BANNER=1 "$app" 2>&1 |
            sed -n 's/^banner: page loaded after \([0-9.]*\) ms; longest event-loop gap \([0-9.]*\) ms$/\1 \2/p'
    done
}
loads=$(mktemp)
page_loads > "$loads"
echo "banner page loaded after:                $(cut -d' ' -f1 "$loads" | summary)"
echo "longest event-loop gap until then:       $(cut -d' ' -f2 "$loads" | summary)"
SORTWELL_BANNER_PROCESS=0 page_loads > "$loads"
echo "the same with the browser in the program:"
echo "  banner page loaded after:              $(cut -d' ' -f1 "$loads" | summary)"
echo "  longest event-loop gap until then:     $(cut -d' ' -f2 "$loads" | summary)"
rm -f "$loads"

# Memory: the program's own PSS plus that of every process it started, 5 s after launch.
pss_kib() {
    local total=0 pid
    for pid in "$@"; do
        total=$((total + $(awk '/^Pss:/ { print $2 }' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
memory() {
    "$app" >/dev/null 2>&1 &
    local pid=$!
    sleep 5
    local pids=("$pid")
    local children
    children=$(pgrep -P "$pid" || true)
    while [ -n "$children" ]; do
        pids+=($children)
        children=$(for c in $children; do pgrep -P "$c" || true; done)
    done
    echo "$(pss_kib "$pid") KiB in the program, $(pss_kib "${pids[@]}") KiB with its ${#pids[@]} processes"
    kill "$pid"; wait "$pid" 2>/dev/null || true
}
echo "memory without the browser module: $(SORTWELL_BROWSER_MODULE=/nonexistent memory)"
echo "memory with the banner:            $(memory)"
