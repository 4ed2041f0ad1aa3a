#!/usr/bin/env bash
# Runs one test program with HOME and the XDG folders in a fresh temporary
# folder, removed afterwards, so that tests never touch a real user's files.
set -u
sandbox=$(mktemp -d "${TMPDIR:-/tmp}/tintara-test.XXXXXX")
trap 'rm -rf "$sandbox"' EXIT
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
"$@"
