#!/usr/bin/env bash
# Measures how soon sortwell-cli ends after Ctrl-C (SIGINT) at chosen moments of a large job,
# and checks that each stopped job leaves no temporary file behind. Prints a Markdown table.
#
#   bench/stop_latency.sh [BUILD_DIR]
#
# Uses the W1 data of bench/run_workloads.sh (run that first, or set DATA_DIR).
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

CLI=$(find "$BUILD_DIR" -type f -name sortwell-cli -perm -u+x | head -n 1)
[ -x "$CLI" ] || { echo "stop_latency.sh: no sortwell-cli in $BUILD_DIR" >&2; exit 2; }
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
echo "| case | SIGINT at | \"已停止\" after | process ended after | exit | phase shown last | temporary files left |"
echo "|---|---|---|---|---|---|---|"
for name in $CASES; do
    # shellcheck disable=SC2207
    args=($(case_args "$name"))
    for delay in $DELAYS; do
        rm -rf "$SCRATCH/out"/* "$SCRATCH/temp"/*
        "$CLI" "${inputs[@]}" -o "$SCRATCH/out/out.txt" --temp-dir "$SCRATCH/temp" "${args[@]}" \
            2>"$SCRATCH/stderr" &
        pid=$!
        sleep "$delay"
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid" || true
            echo "| $name | $delay s | (had ended) | | | | |"
            continue
        fi
        start=$(date +%s%N)
        kill -INT "$pid"
        # "已停止" comes once the job's threads have ended; then the process gives back its memory.
        until grep -q '已停止' "$SCRATCH/stderr" || ! kill -0 "$pid" 2>/dev/null; do :; done
        stopped=$(date +%s%N)
        code=0
        wait "$pid" || code=$?
        end=$(date +%s%N)
        left=$(find "$SCRATCH/temp" -mindepth 1 | wc -l)
        phase=$(tr '\r' '\n' <"$SCRATCH/stderr" | grep -v '已停止' | grep '状态' | tail -n 1 |
            sed 's/^状态：//; s/: .*//')
        echo "| $name | $delay s | $(((stopped - start) / 1000000)) ms | $(((end - start) / 1000000)) ms | $code | $phase | $left |"
        if [ "$code" != 130 ] || [ "$left" != 0 ]; then failed=1; fi
    done
done
rm -rf "$SCRATCH"
exit "$failed"
