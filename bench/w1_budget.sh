#!/usr/bin/env bash
# W1 of the shared yardstick under a memory limit: the same job in memory and with
# --memory-limit 256M (runs on disk), then with a large exclusion file, in memory and under the
# same limit. Prints wall time and peak RSS of each and checks that the run under the limit
# writes the bytes of the run in memory.
#
#   bench/w1_budget.sh CLI DATA_DIR BIG_EXCLUSION [LIMIT]
#
# DATA_DIR is the yardstick's data set (in1.txt ... in4.txt and its exclude.txt, as bench.sh
# caches it); BIG_EXCLUSION an exclusion file as gen.py writes it with --exclude-lines, for
# example 10 M lines for the 10 M-line data set (gen.py with the same --lines, --files and
# --seed writes the same inputs).
set -euo pipefail
export LC_ALL=C
cli=$1 data=$2 big=$3 limit=${4:-256M}
work=$(mktemp -d "${TMPDIR:-/tmp}/sortwell-w1budget-XXXXXX")
trap 'rm -rf "$work"' EXIT
inputs=("$data"/in1.txt "$data"/in2.txt "$data"/in3.txt "$data"/in4.txt)
lines=$(cat "${inputs[@]}" | wc -l)
mkdir -p "$work/tmp"

run() {  # name, exclusion file, extra options...
    local name=$1 excl=$2
    shift 2
    mkdir -p "$work/$name"
    sync
    /usr/bin/time -f '%e %M' -o "$work/$name.time" "$cli" -q --dedupe --order ascending \
        --exclude "$excl" --layout address-name-contact --test-address test@sortwell-bench.example \
        --interval 1000 --split $((lines / 10)) "$@" -o "$work/$name/out.txt" "${inputs[@]}" \
        2> "$work/$name.err"
    read -r wall kib < "$work/$name.time"
    printf '%-28s %8s s %8d MiB\n' "$name" "$wall" $((kib / 1024))
    [ -z "$(ls -A "$work/tmp")" ] || echo "  temporary files left in $work/tmp"
}
same() {
    if diff -rq "$work/$1" "$work/$2" > /dev/null; then echo "  $2: output identical to $1"
    else echo "  $2: OUTPUT DIFFERS from $1"; fi
}

run memory "$data/exclude.txt"
run "limit-$limit" "$data/exclude.txt" --memory-limit "$limit" --temp-dir "$work/tmp"
same memory "limit-$limit"
run memory-big-exclusion "$big"
run "limit-$limit-big-exclusion" "$big" --memory-limit "$limit" --temp-dir "$work/tmp"
same memory-big-exclusion "limit-$limit-big-exclusion"
