#!/usr/bin/env bash
# W1's job on the shared yardstick's data with and without --drop-invalid, alternately, each
# under /usr/bin/time; prints the medians and their ratio.
#
#   bench/invalid_ratio.sh CLI DATA_DIR [RUNS]
# DATA_DIR: a data folder of ../shared/perf (in1.txt ... in4.txt, exclude.txt).
set -euo pipefail
cli=$1 data=$2 runs=${3:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lines=$(cat "$data"/in*.txt | wc -l)
job=(--dedupe --order ascending --exclude "$data/exclude.txt" --layout address-name-contact
     --test-address test@sortwell-bench.example --interval 1000 --split $((lines / 10)))
declare -A times
for r in $(seq 1 "$runs"); do
  for kind in plain invalid; do
    extra=()
    [ "$kind" = invalid ] && extra=(--drop-invalid)
    rm -rf "$work/out" && mkdir "$work/out"
    sync
    /usr/bin/time -o "$work/time" -f '%e %M' "$cli" "${job[@]}" "${extra[@]}" \
      -o "$work/out/list.txt" "$data"/in*.txt >/dev/null 2>&1
    t=$(tail -1 "$work/time")
    echo "$kind run $r: ${t% *} s, ${t#* } KiB"
    times[$kind]+="${t%% *} "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
p=$(median "${times[plain]}") c=$(median "${times[invalid]}")
echo "plain median ${p} s, --drop-invalid median ${c} s, ratio $(awk -v c="$c" -v p="$p" 'BEGIN{printf "%.3f", c/p}')"
# What the check found in the data: the records it dropped.
"$cli" -q --drop-invalid --stats=json "${job[@]}" -o "$work/out/list.txt" "$data"/in*.txt 2>/dev/null |
  sed 's/.*"invalid":\([0-9]*\).*/invalid addresses dropped: \1/'
