#!/usr/bin/env bash
# A second start, from exec to exit, beside a bare program, in interleaved pairs on one X test bed.
# A first instance of the program runs with its window open; then, in turns, hyperfine starts
#   program         the program again: it opens the display, builds its context and facilities, finds the
#                   running instance and hands its command line over;
#   bare hand-over  bare_handover, which links GTK only, calls gtk_init_check, connects to the running
#                   instance's socket and makes the same hand-over (message and answer).
# Both go through the same running instance, whose main thread answers each hand-over (and brings its
# window to the front). bench/paired.py runs them in turns (program, bare, bare, program, ...), each pinned
# to the same CPUs, and prints wall time, CPU time and peak memory: the medians, and the min / median /
# max of the paired ratios program / bare hand-over.
#
#   bench/second_start_bench.sh [--runs N] [--cpus LIST] [--json FILE] [--before PROGRAM] [BUILD_DIR]
#     --runs N          pairs (default 40, after 5 warm-up rounds)
#     --cpus LIST       the CPUs every run is pinned to (default: those this script may use)
#     --json FILE       the figures as JSON too (bench/README takes its table from them)
#     --before PROGRAM  an earlier build of the program, in the same rounds as a third command
#     BUILD_DIR         build folder (default build/bench, configured Release with the benchmarks)
# Needs root for the test bed (scripts/testbed), wmctrl and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=40
before=""
cpus=()
json=()
build=$root/build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?}; shift 2 ;;
    --before) before=$(realpath "${2:?}"); shift 2 ;;
    --cpus) cpus=(--cpus "${2:?}"); shift 2 ;;
    --json) json=(--json "$(realpath "${2:?}")"); shift 2 ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done

[ -f "$build/build.ninja" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVET_BUILD_BENCH=ON >/dev/null
if ! built=$(ninja -C "$build" kavet bare_handover 2>&1); then echo "$built" >&2; exit 1; fi
program=$build/kavet
bare=$build/bench/bare_handover

bed=""
first=""
work=$(mktemp -d "${TMPDIR:-/tmp}/kavet-second-start-XXXXXX")
cleanup() {
  if [ -n "$first" ]; then
    kill "$first" 2>/dev/null || true
    wait "$first" 2>/dev/null || true
  fi
  if [ -n "$bed" ]; then "$root/scripts/testbed" stop --dir "$bed" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

assignments=$("$root/scripts/testbed" start --displays 1)
eval "$assignments"
bed=$TESTBED_DIR
export DISPLAY TESTBED_DIR
set -a
eval "$("$root/scripts/testbed" home)"
set +a

"$program" >"$work/first.out" 2>"$work/first.err" </dev/null &
first=$!
for ((i = 0; i < 600; i++)); do
  wmctrl -lp 2>/dev/null | awk -v p="$first" '$3 == p' | grep -q . && break
  kill -0 "$first" 2>/dev/null || { cat "$work/first.err" >&2; echo "second_start_bench: the first instance ended" >&2; exit 1; }
  sleep 0.1
done
sleep 2  # let its start-up work die down

commands=(-n "program" "$program")
[ -z "$before" ] || commands+=(-n "program before" "$before")
commands+=(-n "bare hand-over" "$bare $XDG_RUNTIME_DIR/com.kavet-siw")
python3 "$root/bench/paired.py" --pairs "$runs" --warmup 5 "${cpus[@]}" "${json[@]}" \
  --title "Second start from exec to exit" "${commands[@]}"
kill -0 "$first" 2>/dev/null || { echo "second_start_bench: the first instance ended during the run" >&2; exit 1; }
