#!/usr/bin/env bash
# Runs the headless export on real pictures (Debian's GNOME backgrounds,
# 4096 x 4096) at 2401 x 2401 and 4801 x 4801 grid points, three runs each,
# and prints per picture and stage the wall time, CPU time and peak memory
# of every run, the triangles per grid cell, the whole run's wall time and
# largest stage peak, and the floor the export cannot beat: decoding the
# picture alone and writing a file of the STL's size, to the page cache and
# synced to the disk as the export's save does. With
# prusa-slicer installed, also its verdict on each STL, and at 2401 points on
# each band of the picture cut into three.
#   bench/tessel/export_photos.sh [BUILD_DIR] [PICTURE...]
# RUNS=n sets the number of runs (3).
set -euo pipefail
build=${1:-build}
shift || true
pictures=("$@")
if [ ${#pictures[@]} -eq 0 ]; then
  for name in wood-l wood-d adwaita-l adwaita-d truchet-d licorice-l; do
    pictures+=("/usr/share/backgrounds/gnome/$name.webp")
  done
fi
runs=${RUNS:-3}
program="$build/bench/tintara_export_stl"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.debug=false"

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)   threads: $(nproc)"
printf '%-11s %-5s %-20s %-26s %-26s %s\n' picture grid stage "wall ms (runs)" "cpu ms (runs)" "peak MB (runs)"

for picture in "${pictures[@]}"; do
  name=$(basename "${picture%.*}")
  # 240 mm at 0.1 mm gives 2401 points a side; 480 mm gives 4801 (above the
  # default triangle limit, so the limit is raised for that run).
  for setting in "240 18000000 2401" "480 30000000 4801"; do
    set -- $setting
    # The files of the last series and the slicer's checks of them are put
    # on the disk first, so that their write-back does not run in this one.
    sync
    for ((r = 1; r <= runs; ++r)); do
      # Each run writes a new file: replacing the last run's file would add
      # the file system's freeing of it (80-90 ms for 237 MB here, as `rm`
      # of a synced file takes) to the run.
      rm -f "$out/$name.stl"
      "$program" "$picture" "$out/$name.stl" --width-mm "$1" --max-triangles "$2" \
        >"$out/run$r.txt" 2>"$out/err$r.txt" || { cat "$out/run$r.txt" "$out/err$r.txt"; exit 1; }
    done
    # One line per stage: the runs side by side.
    awk -v name="$name" -v grid="$3" -v runs="$runs" '
      FNR == 1 { run++ }
      /^[a-zA-Z].* ms  cpu / {
        stage = $0; sub(/ +[0-9.]+ ms  cpu.*/, "", stage)
        n = split($0, f, / +/)
        for (i = 1; i <= n; ++i) {
          if (f[i] == "ms" && f[i + 1] == "cpu") wall[stage, run] = f[i - 1]
          if (f[i] == "cpu") cpu[stage, run] = f[i + 1]
          if (f[i] == "peak") peak[stage, run] = f[i + 1]
        }
        if (run == 1) order[++stages] = stage
      }
      / per grid cell/ {
        n = split($0, f, / +/)
        for (i = 1; i <= n; ++i) {
          if (f[i] == "triangles") tri = f[i - 1]
          if (f[i] == "per" && f[i + 1] == "grid") { perCell = f[i - 1]; sub(/^\(/, "", perCell) }
        }
      }
      /^total/ { total[run] = $2 }
      /^total/ { for (i = 1; i <= NF; ++i) if ($i == "peak") prss[run] = $(i + 1) }
      END {
        for (s = 1; s <= stages; ++s) {
          w = c = p = ""
          for (r = 1; r <= runs; ++r) { w = w " " wall[order[s], r]; c = c " " cpu[order[s], r]; p = p " " peak[order[s], r] }
          printf "%-11s %-5s %-20s %-26s %-26s %s\n", name, grid, order[s], w, c, p
        }
        w = p = ""
        for (r = 1; r <= runs; ++r) { w = w " " total[r]; p = p " " prss[r] }
        printf "%-11s %-5s %-20s %-26s %-26s %s\n", name, grid, "total", w, "", p " (largest stage)"
        printf "%-11s %-5s %-20s %s triangles, %s per grid cell\n", name, grid, "mesh", tri, perCell
      }' "$out"/run*.txt
    cp "$out/run1.txt" "$out/levels.txt"
    rm -f "$out"/run*.txt "$out"/err*.txt
    bytes=$(stat -c %s "$out/$name.stl")
    # The floor: the same bytes handed to the page cache alone, and written
    # to the disk as the export saves them (synced before the file is kept).
    megabytes=$(( (bytes + 1048575) / 1048576 ))
    floor=$( { /usr/bin/time -f "%e" dd if=/dev/zero of="$out/floor.bin" bs=1M count=$megabytes status=none; } 2>&1 )
    rm -f "$out/floor.bin"
    synced=$( { /usr/bin/time -f "%e" dd if=/dev/zero of="$out/floor.bin" bs=1M count=$megabytes conv=fsync \
                status=none; } 2>&1 )
    rm -f "$out/floor.bin"
    printf '%-11s %-5s %-20s %s MB STL; writing that many zero bytes alone: %.0f ms, synced: %.0f ms\n' "$name" "$3" \
      "floor" "$(( bytes / 1000000 ))" "$(echo "$floor * 1000" | bc -l)" "$(echo "$synced * 1000" | bc -l)"
    if command -v prusa-slicer >/dev/null; then
      verdict=$(prusa-slicer --info "$out/$name.stl" 2>/dev/null | grep -E "^manifold" || true)
      printf '%-11s %-5s %-20s %s\n' "$name" "$3" "prusa-slicer" "${verdict:-no verdict}"
    fi
    rm -f "$out/$name.stl"
    # The same picture cut into three bands at a third and two thirds of its
    # top level: each band's file before the slicer.
    if [ "$3" = 2401 ] && command -v prusa-slicer >/dev/null; then
      top=$(sed -n 's/.*max level \([0-9]*\).*/\1/p' "$out/levels.txt")
      cuts="$(( top / 3 )),$(( 2 * top / 3 ))"
      "$program" "$picture" "$out/$name.stl" --width-mm "$1" --max-triangles "$2" --split "$cuts" >/dev/null 2>&1
      verdicts=""
      for band in "$out/${name}"_band*.stl; do
        verdicts+="$(basename "$band" .stl | sed 's/.*_//'): $(prusa-slicer --info "$band" 2>/dev/null | grep -E "^manifold" || echo "no verdict")  "
        rm -f "$band"
      done
      printf '%-11s %-5s %-20s cuts %s: %s\n' "$name" "$3" "prusa-slicer bands" "$cuts" "$verdicts"
    fi
  done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
