#!/usr/bin/env bash
# The alternative to starting the banner's browser in the program: a helper process hosts the
# browser and the window embeds the helper's X window. Reports, per launch, when the page had
# loaded and the longest gap of the embedding window's event loop until then (compare with
# "longest event-loop gap" of bench/banner_startup.sh). Needs Qt WebEngine's development files;
# runs under the current display, or under Xvfb when there is none.
# usage: bench/banner_embed.sh [RUNS]
set -euo pipefail
runs=${1:-5}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s '-screen 0 1280x1024x24' "$0" "$runs"
fi
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
c++ -std=c++20 -O2 -fPIC "$here/banner_embed/helper.cpp" -o "$work/helper" \
    $(pkg-config --cflags --libs Qt6WebEngineWidgets)
c++ -std=c++20 -O2 -fPIC "$here/banner_embed/host.cpp" -o "$work/host" \
    $(pkg-config --cflags --libs Qt6Widgets)
mkdir -p "$work/site/listworks"
echo '<!doctype html><html><body style="margin:0;background:#fff6d5">ad</body></html>' \
    >"$work/site/listworks/ad.htm"
port=$((20000 + RANDOM % 20000))
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work/site" >/dev/null 2>&1 &
server=$!
url="http://127.0.0.1:$port/listworks/ad.htm"
for _ in $(seq 50); do
    python3 -c "import urllib.request, sys; urllib.request.urlopen(sys.argv[1])" "$url" \
        2>/dev/null && break
    sleep 0.1
done
for _ in $(seq "$runs"); do
    QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu "$work/host" "$work/helper" "$url" 2>/dev/null
done
