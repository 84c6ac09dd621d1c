#!/usr/bin/env bash
# Verifies the same 256 MiB package with a legacy ("Ed") signature with our verifier (verify_bench
# --once) and with `minisign -V`, side by side in one hyperfine run, and prints the ratio of the medians.
# Both commands read the whole file into memory and verify it there, as a legacy signature needs, so the
# whole commands compare. Prehashed ("ED") signatures are not compared so: `minisign -V` streams the file
# through the hash, while the program verifies the package it already holds in memory after the
# download; verify_bench (without --once) sets that beside BLAKE2b-512 alone over the same bytes.
#
# Usage: bench/verify-vs-minisign.sh [BUILD_DIR]
#   BUILD_DIR  a build folder configured with -DKAVET_BUILD_BENCH=ON (default: build/bench); the
#              verify_bench target is built there first.
# Needs minisign, hyperfine and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/bench}
[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVET_BUILD_BENCH=ON >/dev/null
ninja -C "$build" verify_bench >/dev/null
bench="$build/bench/verify_bench"

work=$(mktemp -d "${TMPDIR:-/tmp}/kavet-verify-vs-minisign-XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c $((256 << 20)) /dev/urandom >"$work/package"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package" -x "$work/package.Ed" >/dev/null

for kind in Ed; do
  sig="$work/package.$kind"
  hyperfine --style basic --warmup 2 --runs 15 --export-json "$work/$kind.json" \
    -n "kavet $kind" "$bench --once $work/package $sig $work/key.pub" \
    -n "minisign $kind" "minisign -V -q -p $work/key.pub -m $work/package -x $sig"
  python3 - "$work/$kind.json" "$kind" <<'PY'
import json, sys
results = {r["command"].split()[0]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
ours, theirs = results["kavet"], results["minisign"]
print("%s: kavet median %.1f ms, minisign median %.1f ms, ratio kavet/minisign %.2f"
      % (sys.argv[2], ours * 1e3, theirs * 1e3, ours / theirs))
PY
done
