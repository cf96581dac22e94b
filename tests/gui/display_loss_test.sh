#!/bin/sh
# The window's end when it is not the user who closes it, during a job: the X server going
# away, SIGTERM and SIGHUP. The job's first write waits until the window has stopped the job,
# so that the job is always mid-way when the display goes or the signal comes. Each time the process ends with its status (1 for the display,
# 128 + the signal), never through an abort; the output holds whole lines only, fewer than the
# input; and the job leaves no temporary file behind. Also: --version and --help without a
# display, and a start without one.
# Usage: display_loss_test.sh HELPER PROGRAM
set -u
helper=$1
program=$2
work=$(mktemp -d)
xvfb=""
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    [ -n "${KEEP:-}" ] && echo "$work" || rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Starts an X server of its own on a free display, far from the usual numbers, and waits until
# it answers; sets $display and $xvfb.
start_xvfb() {
    display=$((170 + $$ % 400))
    while [ "$display" -lt 1000 ]; do
        if [ ! -e "/tmp/.X$display-lock" ]; then
            Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
            xvfb=$!
            tries=0
            while kill -0 "$xvfb" 2>/dev/null && [ "$tries" -lt 600 ]; do
                xdpyinfo -display ":$display" >/dev/null 2>&1 && return 0
                tries=$((tries + 1))
                sleep 0.05
            done
            kill "$xvfb" 2>/dev/null
            wait "$xvfb" 2>/dev/null
        fi
        display=$((display + 1))
    done
    xvfb=""
    return 1
}

# Without a display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>&1)
[ $? -eq 0 ] && echo "$out" | grep -q '^sortwell [0-9]' || fail "--version without a display: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --help 2>&1)
[ $? -eq 0 ] && echo "$out" | grep -q '^Usage: sortwell' || fail "--help without a display: $out"
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] ||
    fail "no display: status $status, said: $err"

err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:1999 "$program" 2>&1 >/dev/null)
status=$?
[ "$status" -eq 1 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] ||
    fail "unreachable display: status $status, said: $err"

lines=200000
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "user%d@example.com,name\r\n", i }' \
    >"$work/in.txt"

for how in display TERM HUP; do
    mkdir "$work/$how" "$work/$how/tmp" "$work/$how/runtime"
    chmod 700 "$work/$how/runtime"
    start_xvfb || { fail "$how: Xvfb did not start"; continue; }
    DISPLAY=":$display" TMPDIR="$work/$how/tmp" QT_QPA_PLATFORM=xcb \
        XDG_RUNTIME_DIR="$work/$how/runtime" \
        "$helper" --hold "$work/in.txt" "$work/$how/out.txt" >"$work/$how/log" 2>"$work/$how/err" &
    pid=$!
    tries=0
    until grep -q writing "$work/$how/log"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 1200 ] || ! kill -0 "$pid" 2>/dev/null; then
            fail "$how: the job did not start writing"
            break
        fi
        sleep 0.05
    done
    case $how in
        display) kill "$xvfb"; expected=1 ;;
        TERM) kill -TERM "$pid"; expected=$((128 + 15)) ;;
        HUP) kill -HUP "$pid"; expected=$((128 + 1)) ;;
    esac
    wait "$pid"
    status=$?
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
    [ "$status" -eq "$expected" ] || fail "$how: status $status, wanted $expected"
    grep -q terminate "$work/$how/err" && fail "$how: $(cat "$work/$how/err")"
    out="$work/$how/out.txt"
    if [ ! -s "$out" ]; then
        fail "$how: nothing written"
    else
        [ "$(tail -c 2 "$out" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "$how: a cut line"
        written=$(wc -l <"$out")
        [ "$written" -lt "$lines" ] || fail "$how: the job was not stopped"
        tr -d '\r' <"$out" | grep -q -v -x 'user[0-9]*@example\.com' && fail "$how: a broken line"
    fi
    leftover=$(ls -A "$work/$how" | grep -v -x -e out.txt -e log -e err -e tmp -e runtime)
    [ -z "$leftover" ] || fail "$how: left behind: $leftover"
    [ -z "$(ls -A "$work/$how/tmp")" ] || fail "$how: temporary files left: $(ls -A "$work/$how/tmp")"
done

# The program itself, its banner's browser started (threads of its own that prepared it), when
# the display goes: it ends with 1, not through an abort.
if [ -n "${BANNER_MODULE:-}" ]; then
    mkdir "$work/banner" "$work/banner/runtime"
    chmod 700 "$work/banner/runtime"
    start_xvfb || fail "banner: Xvfb did not start"
    # The banner page cannot be reached: the browser starts all the same.
    DISPLAY=":$display" QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 \
        QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu XDG_RUNTIME_DIR="$work/banner/runtime" \
        SORTWELL_BROWSER_MODULE="$BANNER_MODULE" SORTWELL_BANNER_URL=http://127.0.0.1:9/ad.htm \
        "$program" >/dev/null 2>"$work/banner/err" &
    pid=$!
    tries=0
    # The browser's engine runs in processes of its own, children of the program.
    until pgrep -P "$pid" >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -gt 1200 ] || ! kill -0 "$pid" 2>/dev/null; then
            fail "banner: the browser did not start"
            break
        fi
        sleep 0.05
    done
    kill "$xvfb"
    wait "$pid"
    status=$?
    wait "$xvfb" 2>/dev/null
    xvfb=""
    [ "$status" -eq 1 ] || fail "banner: status $status, said: $(cat "$work/banner/err")"
    grep -q terminate "$work/banner/err" && fail "banner: $(cat "$work/banner/err")"
fi

[ "$failures" -eq 0 ] && echo "display loss and signals: all passed"
exit "$failures"
