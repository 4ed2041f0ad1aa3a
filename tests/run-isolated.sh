#!/usr/bin/env bash
# Runs one test program with HOME and the XDG folders in a fresh temporary
# folder, removed afterwards, so that tests never touch a real user's files.
# A window test (QT_QPA_PLATFORM=xcb) gets an X server of its own: on one
# shared server the tests run in parallel take the keyboard focus from each
# other, and a server that resets when its last client leaves refuses the
# clients that connect during the reset.
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/tintara-test.XXXXXX")
xvfb_pid=
cleanup() {
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -rf "$sandbox"
}
trap cleanup EXIT

start_own_display() {
    command -v Xvfb > /dev/null || return 1
    mkfifo "$sandbox/display"
    # -displayfd picks a free display number and writes it once the server
    # accepts clients; -noreset keeps it up between the test's clients.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset \
        3> "$sandbox/display" > "$sandbox/xvfb.log" 2>&1 < /dev/null &
    xvfb_pid=$!
    local number=
    read -r -t 30 number < "$sandbox/display" || true
    if [ -z "$number" ]; then
        echo "run-isolated: no X server of its own for this test:" >&2
        cat "$sandbox/xvfb.log" >&2
        return 1
    fi
    export DISPLAY=":$number"
}

if [ "${QT_QPA_PLATFORM:-}" = xcb ] && [ -z "${TINTARA_TEST_SHARED_DISPLAY:-}" ]; then
    start_own_display || exit 1
fi

export HOME="$sandbox/home"
export XDG_CONFIG_HOME="$sandbox/config"
export XDG_DATA_HOME="$sandbox/data"
export XDG_CACHE_HOME="$sandbox/cache"
export XDG_RUNTIME_DIR="$sandbox/runtime"
export TMPDIR="$sandbox/tmp"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
# Machine-wide defaults under the user's settings: windows built by tests
# open no start-up help on top of everything else. A test that is about the
# start-up help sets the keys in the user's settings, which take precedence.
export XDG_CONFIG_DIRS="$sandbox/xdg"
mkdir -p "$XDG_CONFIG_DIRS/Quellbrook"
printf '[General]\nShowResources=false\nShowTDInfo=false\n' > "$XDG_CONFIG_DIRS/Quellbrook/Tintara-ColorMatch.conf"
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
# Every attempt is noted, its start too (a test killed at its time limit
# writes no end), so that the run can name the tests that passed only when
# tried again.
note_attempt() {
    [ -n "${TINTARA_TEST_ATTEMPTS:-}" ] && printf '%s %s\n' "$(basename "$1")" "$2" >> "$TINTARA_TEST_ATTEMPTS"
}
note_attempt "$1" start
# TINTARA_TEST_TIMES names a file that gets each test's wall, user and system
# seconds: a test whose wall time is mostly neither is waiting.
if [ -n "${TINTARA_TEST_TIMES:-}" ]; then
    /usr/bin/time -a -o "$TINTARA_TEST_TIMES" -f "$(basename "$1") %e %U %S" "$@"
else
    "$@"
fi
status=$?
note_attempt "$1" "$status"
exit "$status"
