#!/usr/bin/env bash
# W1's job with and without --drop-invalid (see w1_option_ratio.sh), then how many addresses
# the check dropped in the data.
#
#   bench/invalid_ratio.sh CLI DATA_DIR [RUNS]
set -euo pipefail
cli=$1 data=$2
"$(dirname "$0")"/w1_option_ratio.sh "$cli" "$data" "${3:-3}" --drop-invalid
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cli" -q --drop-invalid --stats=json -o "$work/list.txt" "$data"/in*.txt 2>/dev/null |
  sed 's/.*"invalid":\([0-9]*\).*/invalid addresses dropped: \1/'
