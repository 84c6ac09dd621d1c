#!/usr/bin/env bash
# CPU time that the display watcher costs the shell process per tick. Two copies of the program run side
# by side, each on an X test bed of its own: one with two displays (every tick finds the customer window
# open and leaves it) and one with a single display (every tick returns right after the display list).
# Both are otherwise idle. For each repetition the CPU time of each main process is read before and
# after TICKS watcher periods of 3 s; the script prints the medians per tick and their ratio.
#
# Usage: bench/watcher_bench.sh [--ticks N] [--reps R] [BUILD_DIR]
#   --ticks N   watcher periods per repetition (default 10, so 30 s)
#   --reps R    repetitions (default 5)
#   BUILD_DIR   build folder (default: build/bench, configured Release); the kavet target is built there.
# Reads utime + stime from /proc/PID/stat (all threads, ended ones included, in clock ticks of 1/CLK_TCK
# s) and, finer, the run time in nanoseconds from /proc/PID/task/TID/schedstat of the threads that lived
# through the whole repetition (short-lived threads are missed there).
# The two programs differ in more than the watcher's work: the one with two displays also keeps the
# customer window and its web view, whose idle cost is part of its figure.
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
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done
period=3

[ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! built=$(ninja -C "$build" kavet 2>&1); then echo "$built" >&2; exit 1; fi
program=$build/kavet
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

# start_on DISPLAYS: starts a test bed and the program on it; sets bed, pid and out.
start_on() {
  local assignments
  assignments=$("$root/scripts/testbed" start --displays "$1")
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

start_on 2
two_bed=$bed two_pid=$pid two_out=$out
start_on 1
one_bed=$bed one_pid=$pid

wait_until 60 grep -q "customer screen placed at " "$two_out"
wait_until 60 has_window "$one_bed" "$one_pid"
wait_until 60 has_window "$two_bed" "$two_pid"
# Let the start-up work (page loads, the failed update check) die down for two periods.
sleep $((2 * period))

echo "watcher ticks per repetition: $ticks ($((ticks * period)) s), repetitions: $reps, CLK_TCK: $clk_tck"
results=$work/results
for ((r = 1; r <= reps; r++)); do
  alive "$two_pid" && alive "$one_pid" || { echo "watcher_bench: a program ended early" >&2; exit 1; }
  t2=$(cpu_ticks "$two_pid") t1=$(cpu_ticks "$one_pid")
  thread_ns "$two_pid" >"$work/two.before"
  thread_ns "$one_pid" >"$work/one.before"
  sleep $((ticks * period))
  t2=$(($(cpu_ticks "$two_pid") - t2)) t1=$(($(cpu_ticks "$one_pid") - t1))
  thread_ns "$two_pid" >"$work/two.after"
  thread_ns "$one_pid" >"$work/one.after"
  n2=$(ns_between "$work/two.before" "$work/two.after") n1=$(ns_between "$work/one.before" "$work/one.after")
  echo "$r $t2 $n2 $t1 $n1" | tee -a "$results" |
    awk -v k="$ticks" -v hz="$clk_tck" '{printf "rep %d: two displays %.2f ms/tick (stat) %.1f us/tick (schedstat); one display %.2f ms/tick (stat) %.1f us/tick (schedstat)\n", $1, $2 * 1000 / hz / k, $3 / 1000 / k, $4 * 1000 / hz / k, $5 / 1000 / k}'
done

opened=$(grep -c "second display detected; opening customer screen on " "$two_out" || true)
[ "$opened" = 1 ] || echo "watcher_bench: warning: the customer window was opened $opened times during the run" >&2

python3 - "$results" "$ticks" "$clk_tck" <<'PY'
import statistics, sys
rows = [list(map(int, line.split())) for line in open(sys.argv[1])]
ticks, hz = int(sys.argv[2]), int(sys.argv[3])
med = lambda column, scale: statistics.median(row[column] * scale / ticks for row in rows)
two_stat, one_stat = med(1, 1000 / hz), med(3, 1000 / hz)
two_ns, one_ns = med(2, 1e-3), med(4, 1e-3)
ratio = lambda a, b: f"{a / b:.2f}" if b else "n/a (the one-display figure is 0)"
print(f"median per tick, utime+stime:  two displays {two_stat:.2f} ms, one display {one_stat:.2f} ms, "
      f"ratio two/one {ratio(two_stat, one_stat)}")
print(f"median per tick, thread run time: two displays {two_ns:.1f} us, one display {one_ns:.1f} us, "
      f"ratio two/one {ratio(two_ns, one_ns)}")
PY
