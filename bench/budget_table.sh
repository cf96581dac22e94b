#!/usr/bin/env bash
# The memory budget kept at every size: peak RSS of sortwell-cli under --memory-limit 16M, 64M
# and 256M on the same list (3 M lines by default, the yardstick's generator), for three jobs:
# dedupe + ascending, dedupe + random (a fixed seed), and dedupe + ascending with an exclusion
# list of 1 M lines; then the first two again on the addresses alone, each after the same two
# bytes (short lines in one group of the sort by address, whose room per record then outweighs
# the lines). Prints one row a job and limit: wall time, peak RSS, the limit + 32 MiB
# that the README promises, and whether the output is the bytes of the same job in memory.
#
#   bench/budget_table.sh CLI [LINES] [EXCLUSION_LINES]
#
# The data set is made once under ${TMPDIR:-/tmp}/sortwell-budget-data-LINES-EXCL and kept.
set -euo pipefail
export LC_ALL=C
cli=$(realpath "$1") lines=${2:-3000000} excl_lines=${3:-1000000}
here=$(cd "$(dirname "$0")" && pwd)
gen=$here/../../shared/perf/gen.py
data=${TMPDIR:-/tmp}/sortwell-budget-data-$lines-$excl_lines
if [ ! -f "$data/done" ]; then
    mkdir -p "$data"
    python3 "$gen" --lines "$lines" --files 1 --out "$data" --exclude-lines "$excl_lines" -q
    touch "$data/done"
fi
input=$(ls "$data"/in*.txt | head -n 1)
exclusion=$data/exclude.txt
work=$(mktemp -d "${TMPDIR:-/tmp}/sortwell-budget-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tmp"

# run NAME LIMIT OPTIONS...: sets wall and mib; the output in $work/NAME.txt
run() {
    local name=$1 limit=$2
    shift 2
    local budget=()
    [ "$limit" = none ] || budget=(--memory-limit "$limit" --temp-dir "$work/tmp")
    sync
    /usr/bin/time -f '%e %M' -o "$work/time" "$cli" -q "$@" "${budget[@]}" \
        -o "$work/$name.txt" "$list" 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
    read -r wall kib < "$work/time"
    mib=$((kib / 1024))
    [ -z "$(ls -A "$work/tmp")" ] || echo "temporary files left after $name" >&2
}

printf '%-28s %-7s %9s %9s %9s %s\n' job limit wall "peak RSS" bound output
addresses=$data/addresses.txt
[ -f "$addresses" ] || cut -d, -f1 "$input" | sed 's/^/zz/' > "$addresses"
for job in ascending random exclusion short-ascending short-random; do
    list=$input
    case $job in
        ascending) options=(--dedupe --order ascending) ;;
        random) options=(--dedupe --order random --seed 7) ;;
        exclusion) options=(--dedupe --order ascending --exclude "$exclusion") ;;
        short-ascending) options=(--dedupe --order ascending) list=$addresses ;;
        short-random) options=(--dedupe --order random --seed 7) list=$addresses ;;
    esac
    run "$job-memory" none "${options[@]}"
    printf '%-28s %-7s %8ss %6d MiB %9s %s\n' "dedupe $job" none "$wall" "$mib" - -
    for limit in 16M 64M 256M; do
        run "$job-$limit" "$limit" "${options[@]}"
        bound=$(( ${limit%M} + 32 ))
        verdict=$([ "$mib" -le "$bound" ] && echo within || echo OVER)
        same=$(cmp -s "$work/$job-memory.txt" "$work/$job-$limit.txt" && echo identical || echo DIFFERS)
        printf '%-28s %-7s %8ss %6d MiB %5d MiB %s, %s\n' "dedupe $job" "$limit" "$wall" "$mib" \
            "$bound" "$verdict" "$same"
        rm -f "$work/$job-$limit.txt"
    done
    rm -f "$work/$job-memory.txt"
done
