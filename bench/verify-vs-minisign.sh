#!/usr/bin/env bash
# Verifies the same 256 MiB package with our verifier and with `minisign -V`, for both signature kinds:
# prehashed ("ED", what `minisign -S` makes by default) and legacy ("Ed", `minisign -S -l`).
#   ours       verify_bench --once: reads the package into one buffer, then verifies it there, which is
#              the program's path (the update cycle verifies the package it holds after the download);
#   minisign   `minisign -V`: streams a prehashed file through BLAKE2b-512, reads a legacy one whole.
# The package lies in a memory-backed folder (/dev/shm when there is one) so that neither side waits on
# the disk. bench/paired.py runs the two in turns, pinned to the same CPUs, and prints wall time, CPU time
# and peak memory: the medians and the min / median / max of the paired ratios ours / minisign. The cost
# of verifying a package already in memory, beside the hash alone, is verify_bench's own figure.
#
#   bench/verify-vs-minisign.sh [--pairs N] [--cpus LIST] [--json-dir DIR] [BUILD_DIR]
#     --pairs N       pairs per kind (default 15)
#     --cpus LIST     the CPUs both sides are pinned to (default: those this script may use)
#     --json-dir DIR  the figures of each kind as JSON there (verify-ED.json, verify-Ed.json)
#     BUILD_DIR       a build folder configured with -DKAVET_BUILD_BENCH=ON (default: build/bench)
# Needs minisign and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=15
cpus=()
json_dir=""
build=$root/build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --pairs) pairs=${2:?}; shift 2 ;;
    --cpus) cpus=(--cpus "${2:?}"); shift 2 ;;
    --json-dir) json_dir=$(realpath "${2:?}"); shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVET_BUILD_BENCH=ON >/dev/null
ninja -C "$build" verify_bench >/dev/null
bench="$build/bench/verify_bench"

shm=${TMPDIR:-/tmp}
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=/dev/shm
work=$(mktemp -d "$shm/kavet-verify-vs-minisign-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((256 << 20)) /dev/urandom >"$work/package"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package" -x "$work/package.ED" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package" -x "$work/package.Ed" >/dev/null

for kind in ED Ed; do
  sig="$work/package.$kind"
  json=()
  [ -z "$json_dir" ] || json=(--json "$json_dir/verify-$kind.json")
  python3 "$root/bench/paired.py" --pairs "$pairs" --warmup 1 "${cpus[@]}" "${json[@]}" \
    --title "Verifying a 256 MiB package, $kind signature" \
    -n "ours (read, then verify in memory)" "$bench --once $work/package $sig $work/key.pub" \
    -n "minisign -V" "minisign -V -q -p $work/key.pub -m $work/package -x $sig"
done
