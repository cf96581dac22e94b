#!/usr/bin/env bash
# W1's job with and without --csv --header (see w1_option_ratio.sh).
#
#   bench/csv_ratio.sh CLI DATA_DIR [RUNS]
set -euo pipefail
"$(dirname "$0")"/w1_option_ratio.sh "$1" "$2" "${3:-3}" --csv --header
