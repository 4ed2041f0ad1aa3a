#!/usr/bin/env bash
# Installs what is missing, builds Tintara with its tests and runs every test
# under a virtual X server (GUI and OpenGL tests need one).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# Everything: scripts/run.sh may have switched the tests and benchmarks off
# in the shared build folder (some tests run the benchmark tools).
scripts/build.sh -DTINTARA_BUILD_TESTS=ON -DTINTARA_BUILD_BENCH=ON
cd "${TINTARA_BUILD_DIR:-build}"
status=0
# A window test that fails is run once more before the run counts as failed:
# on a loaded machine the shared X server and the software OpenGL driver can
# delay a window past a test's waits. Both attempts stay in the output.
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --output-on-failure -j "$(nproc)" --repeat until-pass:2 "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
    # The failed checks last, where they are seen first: the full output of a
    # failing window test is long.
    echo "=== Failed checks ==="
    awk '/^FAIL!|^QFATAL/ {show = 1} show {print} /^   Loc: / {show = 0}
         /Test timeout|\*\*\*Timeout|Exit code/ {print}' Testing/Temporary/LastTest.log | head -80 || true
fi
exit "$status"
