#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing need (only what is missing).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libabsl-dev libxxhash-dev libcli11-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  time
  clang libclang-rt-14-dev
  qt6-base-dev fonts-wqy-microhei xdg-utils
  qt6-webengine-dev xvfb xauth libgl1-mesa-dri
  dpkg-dev file librsvg2-bin lintian man-db groff-base bash-completion zsh
  libxcb1-dev openbox x11-utils
  qt6-translations-l10n dbus-daemon dbus-bin at-spi2-core python3-pyatspi python3-gi xdotool
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
