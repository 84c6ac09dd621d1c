#!/usr/bin/env bash
# The updater's package download beside curl, against the same loopback HTTPS server
# (tests/servers/https_server.py, with a throw-away CA), for packages of 16, 64 and 256 MiB:
#   into memory  download_bench memory: the body whole in one buffer, as the update cycle holds it
#                before verifying it; beside `curl -o /dev/null` (curl keeps no copy of the body, so the
#                peak memory ratio shows the buffer that verifying in memory needs)
#   to a file    download_bench file: the body streamed to a file chunk by chunk; beside `curl -o FILE`
# bench/paired.py runs each pair in turns, both clients pinned to the same CPUs and the server to
# others, and prints wall time, CPU time and peak memory with the min / median / max of the paired ratios.
#
#   bench/download_bench.sh [--pairs N] [--cpus LIST] [--server-cpus LIST] [--json-dir DIR] [BUILD_DIR]
#     --pairs N            pairs per size and kind (default 10)
#     --cpus LIST          the clients' CPUs (default 4,5)
#     --server-cpus LIST   the server's CPUs (default 6,7)
#     --json-dir DIR       one JSON file of figures per size and kind there
#     BUILD_DIR            build folder (default build/bench, configured Release with the benchmarks)
# Needs curl, openssl and python3.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=10
cpus=4,5
server_cpus=6,7
json_dir=""
build=$root/build/bench
while [ $# -gt 0 ]; do
  case "$1" in
    --pairs) pairs=${2:?}; shift 2 ;;
    --cpus) cpus=${2:?}; shift 2 ;;
    --server-cpus) server_cpus=${2:?}; shift 2 ;;
    --json-dir) json_dir=$(realpath "${2:?}"); shift 2 ;;
    -h | --help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1; shift ;;
  esac
done

[ -f "$build/build.ninja" ] ||
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVET_BUILD_BENCH=ON >/dev/null
if ! built=$(ninja -C "$build" download_bench 2>&1); then echo "$built" >&2; exit 1; fi
client=$build/bench/download_bench

server=""
work=$(mktemp -d "${TMPDIR:-/tmp}/kavet-download-bench-XXXXXX")
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$root/tests/servers/make-test-ca.sh" "$work/ca"
sizes=(16 64 256)
routes="{"
for mib in "${sizes[@]}"; do
  head -c $((mib << 20)) /dev/urandom >"$work/package-$mib"
  routes+="\"/package-$mib\": {\"body_file\": \"$work/package-$mib\", \"headers\": {\"Content-Type\": \"application/octet-stream\"}},"
done
echo "${routes%,}}" >"$work/routes.json"

mkfifo "$work/port"
taskset -c "$server_cpus" /usr/bin/python3 "$root/tests/servers/https_server.py" --routes "$work/routes.json" \
  --cert "$work/ca/server.pem" --key "$work/ca/server.key" >"$work/port" &
server=$!
read -r _ port <"$work/port"

for mib in "${sizes[@]}"; do
  url="https://127.0.0.1:$port/package-$mib"
  size=$((mib << 20))
  curl="curl -sS --fail --cacert $work/ca/ca.pem $url"
  for kind in memory file; do
    if [ "$kind" = memory ]; then
      ours="$client memory $url $work/ca/ca.pem $size"
      theirs="$curl -o /dev/null"
    else
      ours="$client file $url $work/ca/ca.pem $size $work/ours.out"
      theirs="$curl -o $work/curl.out"
    fi
    json=()
    [ -z "$json_dir" ] || json=(--json "$json_dir/download-$mib-$kind.json")
    python3 "$root/bench/paired.py" --pairs "$pairs" --warmup 1 --cpus "$cpus" "${json[@]}" \
      --title "Download of $mib MiB, $kind" -n "download_bench $kind" "$ours" -n "curl" "$theirs"
  done
done
