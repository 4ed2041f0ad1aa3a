#!/usr/bin/env bash
# Installs what is missing, builds Tintara and starts it; an optional argument
# names a file (picture or project) to open at start.
set -euo pipefail
args=()
# The program looks relative names up in its own folder, so pass the file
# as the caller meant it: relative to where the command was run.
if [ $# -gt 0 ]; then
  args=("$(realpath -m -- "$1")")
fi
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Only the program and what it loads (its shared libraries, plugins and
# helper programs, signed as the build signs them): the tests and benchmarks
# are left to scripts/test.sh.
scripts/build.sh -DTINTARA_BUILD_TESTS=OFF -DTINTARA_BUILD_BENCH=OFF
exec "${TINTARA_BUILD_DIR:-build}/bin/tintara" "${args[@]}"
