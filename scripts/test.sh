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
# Each window test starts an X server of its own (tests/run-isolated.sh); the
# shared one here serves whatever else reaches for a display, and never resets
# under its clients.
# A test that fails is run once more before the run counts as failed, as a
# safety net; every test that needed it is named at the end, so that a flaky
# test is seen in every run. Both attempts stay in the output.
# Four slots per core and three more: a test takes four, so that as many run
# at once as there are cores; a test that mostly waits on real intervals (a
# device's timing, animations; WAITS in tests/*/CMakeLists.txt) takes one,
# and up to three of those run beside them instead of leaving a core idle.
attempts=$(mktemp "${TMPDIR:-/tmp}/tintara-attempts.XXXXXX")
trap 'rm -f "$attempts"' EXIT
TINTARA_TEST_ATTEMPTS=$attempts \
    xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
    ctest --output-on-failure -j "$((4 * $(nproc) + 3))" --repeat until-pass:2 "$@" || status=$?
if [ "$status" -ne 0 ] && [ -f Testing/Temporary/LastTest.log ]; then
    # The failed checks last, where they are seen first: the full output of a
    # failing window test is long.
    echo "=== Failed checks ==="
    awk '/^FAIL!|^QFATAL/ {show = 1} show {print} /^   Loc: / {show = 0}
         /Test timeout|\*\*\*Timeout|Exit code/ {print}' Testing/Temporary/LastTest.log | head -80 || true
fi
# A test started more than once that passed at last needed its second attempt.
retried=$(awk '$2 == "start" {n[$1]++} $2 == "0" {ok[$1] = 1}
               END {for (t in n) if (n[t] > 1 && ok[t]) print t}' "$attempts" | sort | tr '\n' ' ')
echo "=== Tests that passed only at their second attempt: ${retried:-none} ==="
exit "$status"
