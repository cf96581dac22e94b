#!/usr/bin/env bash
# Builds the fuzz targets with clang under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs each for SECONDS (default 10) from its seed corpus in fuzz/corpus. New inputs go to a
# scratch copy of the corpus; a crash leaves its input in the build folder and fails the script.
#
#   scripts/run-fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(line_reader_fuzz suffix_fuzz exclusion_fuzz cli_args_fuzz csv_fuzz address_form_fuzz)
build=${FUZZ_BUILD_DIR:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DSORTWELL_BUILD_FUZZ=ON \
  -DSORTWELL_SANITIZE=address,undefined -DSORTWELL_BUILD_TESTS=OFF \
  -DSORTWELL_BUILD_BENCH=OFF -DSORTWELL_BUILD_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

for target in "${targets[@]}"; do
  corpus=$build/corpus/$target
  mkdir -p "$corpus"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target: $seconds s" >&2
  (cd "$build" && ./fuzz/"$target" -max_total_time="$seconds" -max_len=4096 \
    -rss_limit_mb=2048 -print_final_stats=1 "corpus/$target")
done
