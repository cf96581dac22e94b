#!/usr/bin/env bash
# Builds everything and starts the desktop application (needs a display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec build/ui/sortwell "$@"
