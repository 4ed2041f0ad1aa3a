#!/usr/bin/env bash
# Installs what is missing, builds Tintara and starts it; an optional argument
# names a file (picture or project) to open at start.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec "${TINTARA_BUILD_DIR:-build}/bin/tintara" "$@"
