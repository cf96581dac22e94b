#!/usr/bin/env bash
# Measures how soon sortwell-cli stops after Ctrl-C (SIGINT) at chosen moments of a large job:
# until it shows "已停止" (its job has ended: nothing more is written, the temporary files are
# gone) and until the process has ended. Checks that each stopped job leaves no temporary file.
# Prints a Markdown table.
#
#   bench/stop_latency.sh [BUILD_DIR]
#
# BUILD_DIR must hold the built sortwell-cli and sortwell-stop-timer. Uses the W1 data of
# bench/run_workloads.sh (run that first, or set DATA_DIR).
#
# Settings (environment):
#   DATA_DIR      folder with list1.txt.. and exclude.txt
#                 (/tmp/sortwell-bench/data/lines10000000-files4-excl1000000-gbk-seed42)
#   DELAYS        seconds after the start at which SIGINT is sent   ("0.5 1 2 3 4 5 6 7 8")
#   MEMORY_LIMIT  --memory-limit of the cases on disk               (256M)
#   CASES         which cases to run ("memory disk random-disk merge")
#   SCRATCH       scratch folder                                    (/tmp/sortwell-stop)
#
# Exit status: 0 when every stopped job ended with 130 and left no temporary file.
set -euo pipefail

BUILD_DIR=${1:-${BUILD_DIR:-build}}
DATA_DIR=${DATA_DIR:-/tmp/sortwell-bench/data/lines10000000-files4-excl1000000-gbk-seed42}
DELAYS=${DELAYS:-0.5 1 2 3 4 5 6 7 8}
MEMORY_LIMIT=${MEMORY_LIMIT:-256M}
CASES=${CASES:-memory disk random-disk merge}
SCRATCH=${SCRATCH:-/tmp/sortwell-stop}

find_tool() { find "$BUILD_DIR" -type f -name "$1" -perm -u+x | LC_ALL=C sort | head -n 1; }
CLI=$(find_tool sortwell-cli)
TIMER=$(find_tool sortwell-stop-timer)
[ -x "$CLI" ] && [ -x "$TIMER" ] || {
    echo "stop_latency.sh: build sortwell-cli and sortwell-stop-timer in $BUILD_DIR first" >&2
    exit 2
}
[ -f "$DATA_DIR/list1.txt" ] || {
    echo "stop_latency.sh: no data in $DATA_DIR (run bench/run_workloads.sh first)" >&2
    exit 2
}
inputs=("$DATA_DIR"/list*.txt)
w1=(--layout address-name-contact --dedupe --order ascending --exclude "$DATA_DIR/exclude.txt"
    --split 1000000 --test-address test@example.com --interval 1000)

case_args() {
    case "$1" in
    memory) echo "${w1[@]}" ;;
    disk) echo "${w1[@]} --memory-limit $MEMORY_LIMIT" ;;
    random-disk) echo "--dedupe --order random --memory-limit $MEMORY_LIMIT" ;;
    merge) echo "--exclude $DATA_DIR/exclude.txt" ;;
    esac
}

rm -rf "$SCRATCH"
mkdir -p "$SCRATCH/out" "$SCRATCH/temp"
failed=0
echo "| case | SIGINT at | \"已停止\" after | process ended after | exit | status before the stop | temporary files left |"
echo "|---|---|---|---|---|---|---|"
for name in $CASES; do
    # shellcheck disable=SC2207
    args=($(case_args "$name"))
    for delay in $DELAYS; do
        rm -rf "$SCRATCH/out"/* "$SCRATCH/temp"/*
        read -r stopped ended code status < <("$TIMER" "$delay" "$SCRATCH/stderr" "$CLI" \
            "${inputs[@]}" -o "$SCRATCH/out/out.txt" --temp-dir "$SCRATCH/temp" "${args[@]}")
        left=$(find "$SCRATCH/temp" -mindepth 1 | wc -l)
        if [ "$code" != 130 ]; then
            echo "| $name | $delay s | (ended before: exit $code) | | | | $left |"
            [ "$left" = 0 ] || failed=1
            continue
        fi
        echo "| $name | $delay s | $stopped ms | $ended ms | $code | $status | $left |"
        [ "$left" = 0 ] || failed=1
    done
done
rm -rf "$SCRATCH"
exit "$failed"
