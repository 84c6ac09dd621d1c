#!/usr/bin/env bash
# CPU time that the display watcher itself costs per tick: the program beside kavet_without_watcher, the
# same program built with the watcher left out (bench/without_watcher.cpp), in one run. Each runs on an X
# test bed of its own with two displays, so both open the customer window at start-up and then idle;
# every tick of the watcher lists the displays (a query answered by the main thread), finds the customer
# window open and leaves it. For each repetition the CPU time of each process is read before and after
# TICKS watcher periods of 3 s; the script prints the medians per tick, their difference (the watcher's
# own cost per tick) and their ratio.
#
# Usage: bench/watcher_bench.sh [--ticks N] [--reps R] [BUILD_DIR]
#   --ticks N   watcher periods per repetition (default 10, so 30 s)
#   --reps R    repetitions (default 5)
#   BUILD_DIR   build folder (default: build/bench, configured Release with the benchmarks); the two
#               programs are built there.
# Reads utime + stime from /proc/PID/stat (all threads, ended ones included, in clock ticks of 1/CLK_TCK
# s) and, finer, the run time in nanoseconds from /proc/PID/task/TID/schedstat of the threads that lived
# through the whole repetition (short-lived threads are missed there).
# Needs root for the test beds (scripts/testbed), wmctrl and python3.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
ticks=10
reps=5
build=$root/build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --ticks) ticks=${2:?}; shift 2 ;;
    --reps) reps=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
period=3

[ -f "$build/build.ninja" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVET_BUILD_BENCH=ON >/dev/null
if ! built=$(ninja -C "$build" kavet kavet_without_watcher 2>&1); then echo "$built" >&2; exit 1; fi
clk_tck=$(getconf CLK_TCK)

work=$(mktemp -d "${TMPDIR:-/tmp}/kavet-watcher-bench-XXXXXX")
beds=()
pids=()
cleanup() {
  local pid bed
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for bed in "${beds[@]}"; do
    "$root/scripts/testbed" stop --dir "$bed" >/dev/null 2>&1 || true
    rm -rf "$bed"
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls "$@" every 100 ms for at most $1 seconds.
wait_until() {
  local limit=$1; shift
  for ((i = 0; i < limit * 10; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  echo "watcher_bench: timed out waiting for: $*" >&2
  return 1
}

# start_on PROGRAM: starts a test bed with two displays and PROGRAM on it; sets bed, pid and out.
start_on() {
  local assignments program=$1
  assignments=$("$root/scripts/testbed" start --displays 2)
  bed=$(sed -n 's/^TESTBED_DIR=//p' <<<"$assignments")
  beds+=("$bed")
  out=$bed/program.out
  (
    # shellcheck disable=SC1090
    . "$bed/env"
    set -a
    eval "$("$root/scripts/testbed" home --dir "$bed")"
    set +a
    exec "$program" >"$out" 2>"$bed/program.err" </dev/null
  ) &
  pid=$!
  pids+=("$pid")
}

has_window() { DISPLAY=$(sed -n 's/^DISPLAY=//p' "$1/env") wmctrl -lp 2>/dev/null | awk -v p="$2" '$3 == p' | grep -q .; }
alive() { [ -r "/proc/$1/stat" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]; }
# utime + stime of the whole process, in clock ticks (fields 14 and 15; 12 and 13 after the name).
cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
# Run time of each live thread in nanoseconds, one "TID NS" line each, sorted by TID.
thread_ns() {
  local task
  for task in /proc/"$1"/task/*; do
    read -r ns _ <"$task/schedstat" 2>/dev/null && echo "${task##*/} $ns"
  done | sort
}
# Run time gained between two thread_ns snapshots by the threads in both.
ns_between() { join "$1" "$2" | awk '{s += $3 - $2} END {printf "%d\n", s}'; }

start_on "$build/kavet"
with_bed=$bed with_pid=$pid with_out=$out
start_on "$build/bench/kavet_without_watcher"
without_bed=$bed without_pid=$pid without_out=$out

wait_until 60 grep -q "customer screen placed at " "$with_out"
wait_until 60 grep -q "customer screen placed at " "$without_out"
wait_until 60 has_window "$without_bed" "$without_pid"
wait_until 60 has_window "$with_bed" "$with_pid"
# Let the start-up work (page loads, the failed update check) die down for two periods.
sleep $((2 * period))

echo "watcher ticks per repetition: $ticks ($((ticks * period)) s), repetitions: $reps, CLK_TCK: $clk_tck"
results=$work/results
for ((r = 1; r <= reps; r++)); do
  alive "$with_pid" && alive "$without_pid" || { echo "watcher_bench: a program ended early" >&2; exit 1; }
  t2=$(cpu_ticks "$with_pid") t1=$(cpu_ticks "$without_pid")
  thread_ns "$with_pid" >"$work/with.before"
  thread_ns "$without_pid" >"$work/without.before"
  sleep $((ticks * period))
  t2=$(($(cpu_ticks "$with_pid") - t2)) t1=$(($(cpu_ticks "$without_pid") - t1))
  thread_ns "$with_pid" >"$work/with.after"
  thread_ns "$without_pid" >"$work/without.after"
  n2=$(ns_between "$work/with.before" "$work/with.after") n1=$(ns_between "$work/without.before" "$work/without.after")
  echo "$r $t2 $n2 $t1 $n1" | tee -a "$results" |
    awk -v k="$ticks" -v hz="$clk_tck" '{printf "rep %d: with the watcher %.2f ms/tick (stat) %.1f us/tick (schedstat); without %.2f ms/tick (stat) %.1f us/tick (schedstat)\n", $1, $2 * 1000 / hz / k, $3 / 1000 / k, $4 * 1000 / hz / k, $5 / 1000 / k}'
done

opened=$(grep -c "second display detected; opening customer screen on " "$with_out" || true)
[ "$opened" = 1 ] || echo "watcher_bench: warning: the customer window was opened $opened times during the run" >&2
opened=$(grep -c "second display detected; opening customer screen on " "$without_out" || true)
[ "$opened" = 1 ] || echo "watcher_bench: warning: the program without the watcher opened its customer window $opened times" >&2

python3 - "$results" "$ticks" "$clk_tck" <<'PY'
import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
ticks, hz = int(sys.argv[2]), int(sys.argv[3])
med = lambda column, scale: statistics.median(row[column] * scale / ticks for row in rows)
with_stat, without_stat = med(1, 1000 / hz), med(3, 1000 / hz)
with_ns, without_ns = med(2, 1e-3), med(4, 1e-3)
ratio = lambda a, b: f"{a / b:.2f}" if b else "n/a (the figure without the watcher is 0)"
print(f"median per tick, utime+stime:  with the watcher {with_stat:.2f} ms, without {without_stat:.2f} ms, "
      f"the watcher's own {with_stat - without_stat:+.2f} ms, ratio {ratio(with_stat, without_stat)}")
print(f"median per tick, thread run time: with the watcher {with_ns:.1f} us, without {without_ns:.1f} us, "
      f"the watcher's own {with_ns - without_ns:+.1f} us, ratio {ratio(with_ns, without_ns)}")
PY
