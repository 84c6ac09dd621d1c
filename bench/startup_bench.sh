#!/usr/bin/env bash
# Start-up of the program beside the bare engine, in one run on one X test bed: the program built for the
# demo platform (scripts/demo-platform) and minimal_webview, a bare WebKitGTK program that loads the same
# start page from the same custom scheme and goes on to the same platform page.
#
#   bench/startup_bench.sh [--runs N] [--views 1|2] [--config demo|production] [--breakdown] [--cold]
#                          [--display :N] [--suspect scripts|empty-script|handler] [--before SOURCE_DIR] [BUILD_DIR]
#     --runs N         runs of each program per configuration, taken in turns (default 10)
#     --views 2        a test bed with two displays: the program opens its customer window on the second
#                      one, and the bare engine a second window with a web view on the customer page,
#                      placed there the same way; the memory is taken once both pages have loaded
#     --config NAME    only that configuration's table (default: both)
#     --breakdown      also the median PSS per process (UI, network, web) and mapping kind (anonymous,
#                      [heap], shared memory, each library and file), beside the bare engine's
#     --cold           every run starts with an empty shader cache; by default all programs share one
#                      shader cache, warmed by one unmeasured run of each program before the measured ones
#     --display :N     run on the caller's X server :N (with a window manager; for --views 2, two
#                      outputs) instead of a test bed of its own
#     --suspect NAME   also the bare engine with one of the program's traits, in the same pairs: its page
#                      scripts (src/framework/scripts, injected at document start), an empty script
#                      injected the same way, or a script message handler with reply (the bridge's); so
#                      that what the program adds can be found one suspect at a time
#     BUILD_DIR        build folder with the benchmarks (default build/bench, configured Release with them)
#     --before DIR     an earlier source tree of the program, built the same two ways and run as a third
#                      program in the same runs
#
# Two configurations, one table each:
#   demo        the program with the demo platform's CA compiled in as its extra trusted CA (kavet_demo of
#               bench/CMakeLists.txt), which checks each new https host against it before the first
#               navigation there;
#   production  the program without an extra CA (kavet_demo_production), as production builds are; for
#               this table the demo CA is added to the system's root certificates inside a private mount
#               namespace (the bundle is bind-mounted there only), so that the platform is trusted the way
#               production trusts it.
# The bare engine accepts the platform's server certificate up front in both.
#
# Each run starts a program with fresh HOME/XDG_* folders (so WebKit's own caches are always cold) and
# the load probe preloaded (startup_probe.c), which reports when a web view has finished loading a page;
# it links GObject only and maps nothing of the web engine, so the program still loads the engine when
# its first window needs it. The runs go in pairs, program and bare engine in turns, all pinned to the
# CPUs this script was started on. Measured per run: the time from spawn until the start page has loaded,
# until the platform's main page has loaded, and until that page's first frame was painted (the demo
# page reports it to the demo server at its second animation frame: what a person sees), the CPU time of
# all the program's processes until the platform page loaded, and the memory once it has settled: PSS from
# /proc/<pid>/smaps_rollup summed over the program's process and all its descendants (WebKit's network
# and web processes), sampled every 250 ms from the load on until it stays within 1 MB for 3 s, 5 s
# after the load at the earliest and 40 s at the latest. The web process grows by 150 MB and more over
# the seconds after its page has loaded, so a sample at a fixed time after the load mostly weighs how far
# its first frames had got. Also taken then: USS (the pages each process alone maps), which unlike PSS
# does not move with the other WebKit processes that run on a shared machine; settling is judged on it.
# Printed: the median of each measure per program, the min / median / max of the paired ratios to the
# bare engine, when the memory settled, and the verdicts: the memory over the bare engine's against the
# allowance of 10 MB per view (on USS), the platform page's load against the goal of 1.10 x.
# Software GL (LIBGL_ALWAYS_SOFTWARE=1, as on the test bed) compiles the web process's shaders on the CPU,
# which is most of the platform page's time with a cold cache. It moves the web process's memory too: a
# web process that compiled its shaders holds about 20 MB more than one that read them from the cache,
# and one that holds a second frame buffer when sampled about 8 MB more (shared with the UI process), so
# the web processes' figures vary by that much between runs of one program; the UI process's rows of
# --breakdown show what the program itself adds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
runs=10
cache=warm
before=""
views=1
only=""
breakdown=0
display=""
suspect=""
build=$root/build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=${2:?}; shift 2 ;;
    --cold) cache=cold; shift ;;
    --views) views=${2:?}; shift 2 ;;
    --config) only=${2:?}; shift 2 ;;
    --breakdown) breakdown=1; shift ;;
    --before) before=$(cd "${2:?}" && pwd); shift 2 ;;
    --display) display=${2:?}; shift 2 ;;
    --suspect) suspect=${2:?}; shift 2 ;;
    -h | --help) sed -n '2,59p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "startup_bench: unknown argument $1" >&2; exit 2 ;;
    [0-9]*) runs=$1; shift ;;
    *) build=$(realpath "$1"); shift ;;
  esac
done
case "$suspect" in "" | scripts | empty-script | handler) ;; *) echo "startup_bench: --suspect takes scripts, empty-script or handler" >&2; exit 2 ;; esac
case "$views" in 1 | 2) ;; *) echo "startup_bench: --views takes 1 or 2" >&2; exit 2 ;; esac
case "$only" in "" | demo | production) ;; *) echo "startup_bench: --config takes demo or production" >&2; exit 2 ;; esac
demo="$root/scripts/demo-platform"
testbed="$root/scripts/testbed"
bed=""
demo_started=0
work=$(mktemp -d "${TMPDIR:-/tmp}/kavet-startup-bench-XXXXXX")
cleanup() {
  if [ -n "$bed" ]; then "$testbed" stop --dir "$bed" || true; fi
  if [ "$demo_started" = 1 ]; then "$demo" stop || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

[ -f "$build/build.ninja" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVET_BUILD_BENCH=ON >/dev/null
port=$(sed -n 's/^KAVET_BENCH_DEMO_PORT:STRING=//p' "$build/CMakeCache.txt")
echo "bench: building the program for the demo platform, with and without its CA, and the bare engine" >&2
if ! built=$(ninja -C "$build" kavet_demo kavet_demo_production minimal_webview startup_probe 2>&1); then
  echo "$built" >&2
  exit 1
fi
assignments=$("$demo" start --port "$port")
eval "$assignments"
demo_started=1

# build_program SOURCE BUILD_DIR EXTRA_CA: the program for the demo host, with EXTRA_CA compiled in (or none).
build_program() {
  cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVET_BUILD_TESTS=OFF \
    -DKAVET_PLATFORM_HOST="$DEMO_HOST" -DKAVET_EXTRA_CA_FILE="$3" >"$2.configure.log" 2>&1 &&
    cmake --build "$2" --target kavet >"$2.build.log" 2>&1 || { echo "bench: building $2 failed; see $2.build.log" >&2; exit 1; }
}
demo_programs="program=$build/bench/kavet_demo"
production_programs="program=$build/bench/kavet_demo_production"
if [ -n "$before" ]; then
  if [ "$only" != production ]; then build_program "$before" "$before/build/bench-demo" "$DEMO_CA_FILE"; fi
  if [ "$only" != demo ]; then build_program "$before" "$before/build/bench-production" ""; fi
  demo_programs+=";program before=$before/build/bench-demo/kavet"
  production_programs+=";program before=$before/build/bench-production/kavet"
fi

# The system's roots plus the demo CA, for the production table's private mount namespace.
cat /etc/ssl/certs/ca-certificates.crt "$DEMO_CA_FILE" >"$work/roots-and-demo-ca.crt"

if [ -n "$display" ]; then
  export DISPLAY=$display
else
  assignments=$("$testbed" start --displays "$views")
  eval "$assignments"
  bed=$TESTBED_DIR
  export DISPLAY TESTBED_DIR
fi

export SUSPECT="$suspect" PAGE_SCRIPTS="$root/src/framework/scripts" REQUEST_LOG="$DEMO_LOG" \
  BARE="$build/bench/minimal_webview" PROBE="$build/bench/libstartup_probe.so" \
  DIST="$root/dist" MAIN_URL="https://$DEMO_HOST/main?d=1" SERVER_PEM="$DEMO_DIR/ca/server.pem" \
  RUNS="$runs" CACHE="$cache" WORK="$work" VIEWS="$views" BREAKDOWN="$breakdown" \
  CUSTOMER_URL="https://$DEMO_HOST/device/screen/customer/index?d=1"
if [ "$only" != production ]; then
  PROGRAMS=$demo_programs CONFIG="demo (extra CA compiled in)" python3 "$root/bench/startup_runs.py"
fi
[ "$only" = demo ] || PROGRAMS=$production_programs CONFIG="production (no extra CA; the demo CA among the system's roots)" \
  unshare --mount --propagation private sh -c \
  'mount --bind "$WORK/roots-and-demo-ca.crt" /etc/ssl/certs/ca-certificates.crt && exec python3 "$0"' \
  "$root/bench/startup_runs.py"
