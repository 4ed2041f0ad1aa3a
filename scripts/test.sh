#!/usr/bin/env bash
# Installs what is missing, builds Tintara with its tests and runs every test
# under a virtual X server (GUI and OpenGL tests need one).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh -DTINTARA_BUILD_TESTS=ON
cd "${TINTARA_BUILD_DIR:-build}"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$(nproc)" "$@"
