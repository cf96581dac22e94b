#!/usr/bin/env bash
# W1's job on the shared yardstick's data with and without some options, alternately, each
# under /usr/bin/time; prints each run, then the medians of wall and CPU (user + system) time
# and their ratios. On a machine busy with other work the CPU ratio is the steadier one.
#
#   bench/w1_option_ratio.sh CLI DATA_DIR RUNS OPTION...
# DATA_DIR: a data folder of ../shared/perf (in1.txt ... in4.txt, exclude.txt).
set -euo pipefail
cli=$1 data=$2 runs=$3
shift 3
options=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lines=$(cat "$data"/in*.txt | wc -l)
job=(--dedupe --order ascending --exclude "$data/exclude.txt" --layout address-name-contact
     --test-address test@sortwell-bench.example --interval 1000 --split $((lines / 10)))
declare -A times cpus
for r in $(seq 1 "$runs"); do
  for kind in plain with; do
    extra=()
    [ "$kind" = with ] && extra=("${options[@]}")
    rm -rf "$work/out" && mkdir "$work/out"
    sync
    /usr/bin/time -o "$work/time" -f '%e %M %U %S' "$cli" "${job[@]}" "${extra[@]}" \
      -o "$work/out/list.txt" "$data"/in*.txt >/dev/null 2>&1
    read -r wall rss user sys < <(tail -1 "$work/time")
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN{printf "%.2f", u + s}')
    echo "$kind run $r: ${wall} s wall, ${cpu} s CPU, ${rss} KiB"
    times[$kind]+="$wall "
    cpus[$kind]+="$cpu "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk -v c="$2" -v p="$1" 'BEGIN{printf "%.3f", c/p}'; }
p=$(median "${times[plain]}") c=$(median "${times[with]}")
echo "wall: plain median ${p} s, ${options[*]} median ${c} s, ratio $(ratio "$p" "$c")"
p=$(median "${cpus[plain]}") c=$(median "${cpus[with]}")
echo "CPU: plain median ${p} s, ${options[*]} median ${c} s, ratio $(ratio "$p" "$c")"
