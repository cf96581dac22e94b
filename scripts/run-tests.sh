#!/usr/bin/env bash
# Builds and runs every test: once optimised (the window's tests on Qt's offscreen platform, the
# banner's on Xvfb against a local web server), once under AddressSanitizer with
# UndefinedBehaviorSanitizer (without the browser module, whose browser is not built for the
# sanitizers), and under ThreadSanitizer the job-control tests and the window's tests (its jobs
# report from their threads to the window's, and are stopped and closed while they run).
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
  -DSORTWELL_SANITIZE=thread -DSORTWELL_BUILD_BENCH=OFF -DSORTWELL_BUILD_BANNER=OFF
cmake --build build-tsan -j "$jobs" --target job_test address_tool_dlg_test
ctest --test-dir build-tsan --output-on-failure -L job_control
ctest --test-dir build-tsan --output-on-failure -R '^address_tool_dlg_test$'
