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
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
"$@"
