#!/usr/bin/env bash
# Builds and runs every test: once optimised (the window's tests on Qt's offscreen platform, the
# banner's on Xvfb against a local web server), once under AddressSanitizer with
# UndefinedBehaviorSanitizer (without the browser module, whose browser is not built for the
# sanitizers), the job-control tests under ThreadSanitizer, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSORTWELL_SANITIZE=address,undefined -DSORTWELL_BUILD_BENCH=OFF -DSORTWELL_BUILD_BANNER=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -L 'engine|job_control|cli|gui'

cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORTWELL_SANITIZE=thread -DSORTWELL_BUILD_BENCH=OFF -DSORTWELL_BUILD_GUI=OFF
cmake --build build-tsan -j "$jobs" --target job_test
ctest --test-dir build-tsan --output-on-failure -L job_control

# A few seconds of each fuzz target (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
scripts/run-fuzz.sh 5
