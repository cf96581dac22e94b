#!/usr/bin/env bash
# Builds and runs every test: once optimised (the window's tests on Qt's offscreen platform, the
# banner's on Xvfb against a local web server), then makes the Debian packages from that build
# and checks them, once under AddressSanitizer with UndefinedBehaviorSanitizer (without the
# browser module, whose browser is not built for the sanitizers), and under ThreadSanitizer the
# job-control tests and the window's tests (its jobs report from their threads to the window's,
# and are stopped and closed while they run), and a short run of each fuzz target. The
# configurations are the presets of CMakePresets.json.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

cmake --preset release
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"
scripts/package.sh
scripts/check-packages.sh build/packages

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset tsan
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan
ctest --test-dir build-tsan --output-on-failure -R '^address_tool_dlg_test$'

# A few seconds of each fuzz target (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
scripts/run-fuzz.sh 5
