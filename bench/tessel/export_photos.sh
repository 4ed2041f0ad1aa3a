#!/usr/bin/env bash
# Runs the headless export on real pictures (Debian's GNOME backgrounds,
# 4096 x 4096) at 2401 x 2401 and 4801 x 4801 grid points and prints each
# run's stage figures. With prusa-slicer installed, also its verdict on
# each STL ("manifold = yes").
#   bench/tessel/export_photos.sh [BUILD_DIR] [PICTURE...]
set -euo pipefail
build=${1:-build}
shift || true
pictures=("$@")
if [ ${#pictures[@]} -eq 0 ]; then
  pictures=(/usr/share/backgrounds/gnome/wood-l.webp /usr/share/backgrounds/gnome/grid-l.webp
            /usr/share/backgrounds/gnome/adwaita-l.webp)
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.debug=false"
for picture in "${pictures[@]}"; do
  name=$(basename "${picture%.*}")
  # 240 mm at 0.1 mm gives 2401 points a side; 480 mm gives 4801 (above the
  # default triangle limit, so the limit is raised for that run).
  for run in "240 18000000" "480 30000000"; do
    set -- $run
    echo "== $name  width $1 mm"
    "$build/bench/tintara_export_stl" "$picture" "$out/$name.stl" --width-mm "$1" --max-triangles "$2"
    if command -v prusa-slicer >/dev/null; then
      prusa-slicer --info "$out/$name.stl" 2>/dev/null | grep -E "manifold|open_edges|facets" || true
    fi
  done
done
