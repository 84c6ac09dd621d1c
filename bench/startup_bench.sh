#!/usr/bin/env bash
# Start-up of the program beside the bare engine, in one run on one X test bed: the program built for the
# demo platform (scripts/demo-platform, build/demo) and minimal_webview, a bare WebKitGTK program that
# loads the same start page from the same custom scheme and goes on to the same platform page.
#
#   bench/startup_bench.sh [RUNS]      (default 10 runs of each program, taken in turns)
#
# Each run starts a program with fresh HOME/XDG_* folders and the load probe preloaded (startup_probe,
# built from minimal_webview.c), which reports when a web view has finished loading a page. Measured per
# run: the time from spawn until the start page has loaded and until the platform's main page has
# loaded, and the memory one second after that: PSS from /proc/<pid>/smaps_rollup summed over the
# program's process and all its descendants (WebKit's network and web processes). Printed: the median of
# each measure per program and the ratio program / bare engine of the medians.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10}
demo="$root/scripts/demo-platform"
testbed="$root/scripts/testbed"
bed=""
demo_started=0
cleanup() {
  if [ -n "$bed" ]; then "$testbed" stop --dir "$bed" || true; fi
  if [ "$demo_started" = 1 ]; then "$demo" stop || true; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

assignments=$("$demo" start)
eval "$assignments"
demo_started=1
echo "bench: building the program for the demo platform and the bare engine in build/demo" >&2
assignments=$("$demo" build)
eval "$assignments"
cmake -S "$root" -B "$root/build/demo" -DKAVET_BUILD_BENCH=ON >"$DEMO_DIR/bench-configure.log" 2>&1
cmake --build "$root/build/demo" --target minimal_webview startup_probe >"$DEMO_DIR/bench-build.log" 2>&1

assignments=$("$testbed" start --displays 1)
eval "$assignments"
bed=$TESTBED_DIR
export DISPLAY TESTBED_DIR

PROGRAM=$DEMO_PROGRAM BARE="$root/build/demo/bench/minimal_webview" PROBE="$root/build/demo/bench/libstartup_probe.so" \
  DIST="$root/dist" MAIN_URL="https://$DEMO_HOST/main?d=1" SERVER_PEM="$DEMO_DIR/ca/server.pem" \
  TESTBED="$testbed" RUNS="$runs" python3 - <<'PY'
import os, queue, statistics, subprocess, sys, threading, time

env = os.environ
programs = {
    "program": [env["PROGRAM"]],
    "bare engine": [env["BARE"], env["DIST"], env["MAIN_URL"], env["SERVER_PEM"]],
}
LIMIT = 60  # seconds for one start, at most


def fresh_env():
    out = subprocess.run([env["TESTBED"], "home"], check=True, capture_output=True, text=True).stdout
    run_env = dict(env, LD_PRELOAD=env["PROBE"])
    run_env.update(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return run_env


def family(root_pid):
    """root_pid and all its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += sum(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except OSError:
            pass
    return total


def one_run(argv):
    lines = queue.Queue()
    start = time.monotonic_ns()
    proc = subprocess.Popen(argv, env=fresh_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    threading.Thread(target=lambda: [lines.put(l) for l in proc.stderr], daemon=True).start()
    loaded = {}
    deadline = time.monotonic() + LIMIT
    try:
        while "platform" not in loaded:
            line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            if not line.startswith("PROBE "):
                continue
            _, ns, uri = line.split(" ", 2)
            kind = "start" if uri.startswith("kavet:") else "platform" if uri.startswith("https:") else None
            if kind and kind not in loaded:
                loaded[kind] = (int(ns) - start) / 1e6
        time.sleep(1.0)
        pids = family(proc.pid)
        memory = pss_kib(pids) / 1024
    except queue.Empty:
        sys.exit(f"bench: {argv[0]} did not load both pages within {LIMIT} s (loaded: {loaded})")
    finally:
        pids = family(proc.pid)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        # The next run starts once this run's WebKit processes are gone.
        for _ in range(200):
            if not any(os.path.exists(f"/proc/{pid}") for pid in pids):
                break
            time.sleep(0.05)
    return loaded["start"], loaded["platform"], memory, len(pids)


results = {name: [] for name in programs}
runs = int(env["RUNS"])
for i in range(runs):
    order = list(programs) if i % 2 == 0 else list(reversed(programs))
    for name in order:
        results[name].append(one_run(programs[name]))
    print(f"bench: run {i + 1} of {runs} done", file=sys.stderr)

medians = {name: [statistics.median(r[k] for r in rows) for k in range(4)] for name, rows in results.items()}
print(f"Start-up on the X test bed, {runs} runs each, medians (processes counted: "
      f"{medians['program'][3]:.0f} and {medians['bare engine'][3]:.0f}):")
print(f"{'':14}{'start page loaded':>20}{'platform page loaded':>23}{'PSS after':>14}")
for name, (start, platform, memory, _) in medians.items():
    print(f"{name:14}{start:17.0f} ms{platform:20.0f} ms{memory:11.1f} MB")
ratio = [medians["program"][k] / medians["bare engine"][k] for k in range(3)]
print(f"{'ratio':14}{ratio[0]:20.2f}{ratio[1]:23.2f}{ratio[2]:14.2f}")
PY
