#!/usr/bin/env bash
# Configures and builds Tintara into ./build (or $TINTARA_BUILD_DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${TINTARA_BUILD_DIR:-build}
# A new build folder is compiled with clang unless CC/CXX say otherwise: with
# its precompiled headers a cold build takes about half the time gcc needs.
# An existing folder keeps the compiler it was made with.
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ] && [ -z "${CXX:-}" ] && command -v clang++ > /dev/null; then
  export CC=clang CXX=clang++
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-RelWithDebInfo} "$@"
cmake --build "$BUILD_DIR"
