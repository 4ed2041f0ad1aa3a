#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers that take outside input (with
# the address and undefined-behaviour sanitizers, in a build folder of their
# own) and runs each for the given minutes on seeds from the system's files
# and the project's own. Not part of CI.
#
#   scripts/fuzz.sh [minutes per target] [target...]
#
# Targets: fuzz_svg fuzz_svg_syntax fuzz_textured_svg fuzz_stl fuzz_project fuzz_device_log fuzz_jpeg_end
# fuzz_export_record
# (all when none is named). Environment: TINTARA_FUZZ_BUILD (build folder,
# default build-fuzz), TINTARA_FUZZ_JOBS (targets run at once and build jobs,
# default 4). Each finding is written to <build>/findings/<target>/; the
# inputs found worth keeping to <build>/corpus/<target>/, which later runs
# start from.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MINUTES="${1:-5}"
[ $# -gt 0 ] && shift
ALL_TARGETS=(fuzz_svg fuzz_svg_syntax fuzz_textured_svg fuzz_stl fuzz_project fuzz_device_log fuzz_jpeg_end
  fuzz_export_record)
TARGETS=("$@")
[ ${#TARGETS[@]} -eq 0 ] && TARGETS=("${ALL_TARGETS[@]}")
BUILD="${TINTARA_FUZZ_BUILD:-$ROOT/build-fuzz}"
JOBS="${TINTARA_FUZZ_JOBS:-4}"

if ! [[ "$MINUTES" =~ ^[0-9]+$ ]] || [ "$MINUTES" -lt 1 ]; then
  echo "usage: $0 [minutes per target] [target...]" >&2
  exit 2
fi
for t in "${TARGETS[@]}"; do
  [[ " ${ALL_TARGETS[*]} " == *" $t "* ]] || { echo "unknown target: $t" >&2; exit 2; }
done

# What the build and the run need besides the project's own dependencies:
# clang's libFuzzer and sanitizer runtimes, and the symbolizer for reports.
"$ROOT/scripts/install-deps.sh"
missing=()
for p in clang libclang-rt-14-dev llvm; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTINTARA_BUILD_TESTS=OFF -DTINTARA_BUILD_BENCH=OFF -DTINTARA_BUILD_FUZZERS=ON >/dev/null
cmake --build "$BUILD" --target "${TARGETS[@]}" -j "$JOBS"

# Seeds: small files of each kind, copied so that none is changed.
SEEDS="$BUILD/seeds"
rm -rf "$SEEDS"
mkdir -p "$SEEDS"
copy_seeds() { # <target> <max bytes> <files...>
  local target="$1" limit="$2"
  shift 2
  mkdir -p "$SEEDS/$target"
  local n=0 f
  for f in "$@"; do
    [ -f "$f" ] && [ "$(stat -c %s "$f")" -le "$limit" ] || continue
    cp "$f" "$SEEDS/$target/seed-$n-$(basename "$f")"
    n=$((n + 1))
  done
}
mapfile -t svg_files < <(
  { find /usr/share/icons -name '*.svg' -size -32k 2>/dev/null | sort | awk 'NR % 4 == 1' | head -n 200
    find /usr/share/backgrounds -name '*.svg' 2>/dev/null | sort
    find "$ROOT/tests" -name '*.svg' 2>/dev/null | sort; } || true)
copy_seeds fuzz_svg 262144 "${svg_files[@]}"
copy_seeds fuzz_textured_svg 262144 "${svg_files[@]}"
# Path data, point lists and transforms, taken out of those drawings.
mkdir -p "$SEEDS/fuzz_svg_syntax"
printf '%s\n' "${svg_files[@]}" | python3 -c '
import re, sys, pathlib
out, n = pathlib.Path(sys.argv[1]), 0
for name in sys.stdin.read().split("\n"):
    try:
        text = pathlib.Path(name).read_text(errors="ignore")
    except OSError:
        continue
    for value in re.findall(r"\b(?:d|points|transform)=\"([^\"]{1,4000})\"", text)[:5]:
        (out / f"seed-{n}.txt").write_text(value)
        n += 1
' "$SEEDS/fuzz_svg_syntax"
mapfile -t project_files < <(find "$ROOT/app/resources/shipped/Projects" "$ROOT/tests" \( -name '*.tnt' -o -name '*.tntt' \) 2>/dev/null | sort)
copy_seeds fuzz_project 4194304 "${project_files[@]}"
mapfile -t stl_files < <(find /usr/share "$ROOT/tests" \( -iname '*.stl' \) -size -1024k 2>/dev/null | sort)
copy_seeds fuzz_stl 1048576 "${stl_files[@]}"
mapfile -t jpeg_files < <(find /usr/share /usr/lib/python3/dist-packages/skimage/data \( -iname '*.jpg' -o -iname '*.jpeg' \) -size -256k 2>/dev/null | sort | head -n 40)
copy_seeds fuzz_jpeg_end 262144 "${jpeg_files[@]}"
mapfile -t log_files < <(find "$ROOT/tests/kx1" -iname '*error*.txt' 2>/dev/null | sort)
copy_seeds fuzz_device_log 1048576 "${log_files[@]}"
# Made here where the system has none: STL files in both forms (Debian ships
# none), a short device log and an empty project.
python3 - "$SEEDS" <<'PY'
import struct, sys, pathlib
seeds = pathlib.Path(sys.argv[1])
tris = [((0, 0, 0), (1, 0, 0), (0, 1, 0)), ((0, 0, 0), (0, 1, 0), (0, 0, 1)),
        ((0, 0, 0), (0, 0, 1), (1, 0, 0)), ((1, 0, 0), (0, 0, 1), (0, 1, 0))]
binary = b"made for fuzzing".ljust(80, b" ") + struct.pack("<I", len(tris))
text = "solid seed\n"
for t in tris:
    binary += struct.pack("<3f", 0, 0, 1) + b"".join(struct.pack("<3f", *v) for v in t) + b"\0\0"
    text += " facet normal 0 0 1\n  outer loop\n" + "".join(f"   vertex {x} {y} {z}\n" for x, y, z in t)
    text += "  endloop\n endfacet\n"
text += "endsolid seed\n"
(seeds / "fuzz_stl").mkdir(exist_ok=True)
(seeds / "fuzz_stl" / "made-binary.stl").write_bytes(binary)
(seeds / "fuzz_stl" / "made-ascii.stl").write_text(text)
(seeds / "fuzz_device_log").mkdir(exist_ok=True)
(seeds / "fuzz_device_log" / "made-errors.txt").write_text(
    "E12 sensor timeout\nE12 sensor timeout\nvalue nan in calibration\n  W3 low light <b>\n\n" + "x" * 5000 + "\n")
(seeds / "fuzz_export_record").mkdir(exist_ok=True)
(seeds / "fuzz_export_record" / "made-first-format.files").write_text(
    '{"files": ["P_A.stl", "P_B.3mf", "../outside.stl", "P_Link.stl", "P_A.stl"]}')
(seeds / "fuzz_export_record" / "made-stamped.files").write_text(
    '{"version": 2, "files": [{"name": "P_B.3mf", "size": 1, "modified": 1700000000000, "blake2b": "'
    + "0" * 64 + '"}, {"name": "P_Link.stl", "size": 31, "modified": -1, "blake2b": "' + "f" * 64 + '"}, '
    '{"name": "P_C.stl", "size": 1e300, "modified": 1.5, "blake2b": 7}]}')
(seeds / "fuzz_project").mkdir(exist_ok=True)
(seeds / "fuzz_project" / "made-empty.tnt").write_text('{"version": "1.0.0", "slider_values": [3, 7], "spot_fixes": []}')
(seeds / "fuzz_project" / "made-spotfixes.tnt").write_text(
    '{"version": "1.0.0", "spot_fixes": ['
    '{"id": 1, "delta": 2, "regions": [{"x": 0.5, "y": 0.5, "above": 1, "below": 0}]}, '
    '{"id": 2, "delta": -9, "flattenMode": 2, "regions": [{"x": 0.1, "y": 0.9, "above": 0, "below": 2, "insideLoop": true}, '
    '{"x": 0.7, "y": 0.3, "above": 3, "below": 3, "insideLoop": true}]}, '
    '{"id": 2, "enabled": false, "x": 0.2, "y": 0.2, "flatten": true}, '
    '{"id": 7, "delta": 1, "regions": [{"x": 1e300, "y": -1, "above": 2147483647, "below": -2147483648}]}]}')
(seeds / "fuzz_project" / "made-history.tntt").write_text(
    '{"version": "1.0.0", "type": "Project Tree", "active_node": "{00000000-0000-0000-0000-000000000002}",'
    ' "image": "puffin.png", "image_id": "11", "nodes": ['
    '{"id": "{00000000-0000-0000-0000-000000000001}", "parent": "{00000000-0000-0000-0000-000000000000}",'
    ' "values": {"image": "/pics/puffin.png", "width_in_mm": 100, "slider_values": [3, 7]}, "label": "Save: p",'
    ' "timestamp": "2024-01-01T10:00:00", "auto": false, "checkpoint": true},'
    '{"id": "{00000000-0000-0000-0000-000000000002}", "parent": "{00000000-0000-0000-0000-000000000001}",'
    ' "values": {"image": "puffin.png", "image_id": "11", "width_in_mm": 120}, "label": "",'
    ' "timestamp": "2024-01-01T10:01:00", "auto": true}]}')
# A project autosave as the window writes it: the history it held and the
# identity of its project's files.
(seeds / "fuzz_project" / "made-recovery.tnt").write_text(
    '{"version": "1.0.0", "image": "/pics/puffin.png", "image_id": 11, "width_in_mm": 120,'
    ' "project_file": "/p/puffin.tnt", "project_identity": {"file": "/p/puffin.tnt",'
    ' "project": {"size": 1234, "modified": 1700000000000, "hash": "' + "a" * 64 + '"},'
    ' "history": {"size": -1, "modified": 0, "hash": ""}},'
    ' "snapshot_history": {"version": "1.0.0", "type": "Project Tree",'
    ' "active_node": "{00000000-0000-0000-0000-000000000002}", "nodes": ['
    '{"id": "{00000000-0000-0000-0000-000000000001}", "parent": "{00000000-0000-0000-0000-000000000000}",'
    ' "values": {"image": "/pics/puffin.png", "width_in_mm": 100}, "label": "Save: puffin", "save": true,'
    ' "timestamp": "2024-01-01T10:00:00", "auto": false, "checkpoint": true},'
    '{"id": "{00000000-0000-0000-0000-000000000002}", "parent": "{00000000-0000-0000-0000-000000000001}",'
    ' "values": {"image": "/pics/other.png"}, "label": "killsess",'
    ' "timestamp": "2024-01-01T10:01:00", "auto": false}]}}')
PY

DICT="$ROOT/tests/vectorama/fuzz/svg.dict"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen

run_target() {
  local t="$1"
  local corpus="$BUILD/corpus/$t" findings="$BUILD/findings/$t" log="$BUILD/logs/$t.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  local extra=()
  case "$t" in fuzz_svg | fuzz_textured_svg) extra=(-dict="$DICT") ;; esac
  # One worker that starts again after a finding, so each target fuzzes the
  # whole time and every finding is kept.
  "$BUILD/bin/$t" "$corpus" "$SEEDS/$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time=$((MINUTES * 60)) -timeout=30 -rss_limit_mb=3072 -max_len=262144 \
    -artifact_prefix="$findings/" "${extra[@]}" >"$log" 2>&1 || true
}

# Findings of this run are those newer than this mark; earlier ones stay.
mkdir -p "$BUILD/logs"
STAMP="$BUILD/logs/.run-started"
touch "$STAMP"
echo "Fuzzing ${TARGETS[*]} for $MINUTES minute(s) each, $JOBS at once"
running=0
for t in "${TARGETS[@]}"; do
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$JOBS" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

# Per target: the fuzzing jobs started, the inputs executed, the findings
# of this run.
status=0
printf '%-20s %8s %14s %9s\n' target jobs executions findings
for t in "${TARGETS[@]}"; do
  log="$BUILD/logs/$t.log"
  last="$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  executions="$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")"
  jobs="$(sed -nE 's/.* job: ([0-9]+).*/\1/p' <<<"$last")"
  findings="$(find "$BUILD/findings/$t" -type f -newer "$STAMP" | wc -l)"
  printf '%-20s %8s %14s %9s\n' "$t" "${jobs:-?}" "${executions:-?}" "$findings"
  [ "$findings" -eq 0 ] && [ -n "$executions" ] || status=1
done
echo "Logs in $BUILD/logs, findings in $BUILD/findings"
exit "$status"
