#!/usr/bin/env bash
# Builds everything and runs the application. Until the desktop window exists, that is the
# command-line tool's help.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
exec build/cli/sortwell-cli --help
