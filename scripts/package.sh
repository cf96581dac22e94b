#!/usr/bin/env bash
# Builds the release configuration (prefix /usr) and makes the Debian packages sortwell-cli and
# sortwell in build/packages. Reuses what an earlier release build (run-tests.sh) has built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake --preset release
cmake --build --preset package -j "$(nproc)"
rm -f build/packages/*.deb
cpack --preset release
ls -l build/packages/*.deb
