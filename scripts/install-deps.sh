#!/usr/bin/env bash
# Installs everything Tintara needs to build, run and test on Debian 12.
# Safe to run again: apt skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  clang # compiles the project with cheap precompiled headers (scripts/build.sh)
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-serialport-dev qt6-tools-dev
  qt6-l10n-tools qt6-translations-l10n libqt6opengl6-dev qt6-image-formats-plugins libgl-dev
  libgl1-mesa-dri libglx-mesa0 xvfb xauth
  lib3mf-dev openssl libssl-dev libunwind-dev libdw-dev libarchive-tools unzip zip
  libbenchmark-dev fonts-dejavu-core zlib1g-dev libdeflate-dev libwebp-dev
  fonts-noto-color-emoji # the link glyph of the filament rows
  gnome-backgrounds # real 4096x4096 pictures for the export test
  python3-skimage # photographs with a clear up and left for the orientation tests
  python3-qdarkstyle # the dark and light style sheets with their icons, compiled into the program
  libxcb1-dev # tests close a program's window through the X server, as a window manager does
  xdotool # tests press keys in the running program's window, as a person does
  librsvg2-bin libxml2-utils # saved SVG files are drawn by rsvg-convert and checked by xmllint in the tests
  desktop-base libwacom-common numba-doc # drawings made elsewhere, opened beside rsvg-convert by the drawing tests
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
