#!/usr/bin/env bash
# The program's peak memory while it downloads, verifies and unpacks an update package, against the
# package's size: the real program (the update-cycle variant that tests/e2e/update_cycle_rig.py builds
# in build/update-cycle, for a loopback release server, a throw-away key and a throw-away CA) on the X
# test bed, the package served by tests/servers/https_server.py, its installer a script that exits.
#
#   bench/update_memory_bench.sh [SIZE_MIB]      (default 256)
#
# Samples VmHWM of the program's main process from /proc every 20 ms until it exits (the
# web processes are not counted). Prints the package size, the high-water mark when the first chunk
# had arrived (the program's own footprint), the peak, and their ratios to the package size. Needs
# root for the test bed's Xorg. Not part of ctest.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
[[ $size_mib =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [SIZE_MIB]" >&2; exit 2; }

# One user of the variant at a time: its CA file's path is compiled in and this run writes its own CA there.
mkdir -p "$root/build"
exec 9>>"$root/build/update-cycle.lock"
flock 9

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kavet-update-bench.XXXXXX")
server_pid="" testbed_dir="" program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$testbed_dir" ] && "$root/scripts/testbed" stop --dir "$testbed_dir" >/dev/null 2>&1 || true
  [ -n "$testbed_dir" ] && rm -rf "$testbed_dir"
  rm -rf "$tmp"
}
trap cleanup EXIT
cd "$tmp"

echo "== making a ${size_mib} MiB package, a throw-away key and CA"
minisign -G -W -p key.pub -s key.sec >/dev/null </dev/null
"$root/tests/servers/make-test-ca.sh" ca
printf '#!/bin/sh\nexit 0\n' >setup.exe
head -c $((size_mib * 1024 * 1024 - 512)) /dev/urandom >payload.bin
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("package.zip", "w", compression=zipfile.ZIP_STORED) as archive:
    archive.write("setup.exe")
    archive.write("payload.bin")
PY
rm payload.bin
package_size=$(stat -c %s package.zip)
minisign -S -s key.sec -m package.zip -t "timestamp:1700000000" >/dev/null </dev/null
signature=$(base64 -w0 package.zip.minisig)
pubkey=$(base64 -w0 key.pub)

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >routes.json <<JSON
{
  "/kavet-download/latest-desktop.json": {"body": "{\"version\": \"1.0.8\", \"platforms\": {\"linux-x86_64\": {\"url\": \"https://127.0.0.1:$port/package.zip\", \"signature\": \"$signature\"}}}"},
  "/package.zip": {"body_file": "$tmp/package.zip"}
}
JSON
/usr/bin/python3 "$root/tests/servers/https_server.py" --routes routes.json --cert ca/server.pem \
  --key ca/server.key --port "$port" >server.out 2>server.err &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^PORT ' server.out && break
  kill -0 "$server_pid" 2>/dev/null || { cat server.err >&2; exit 1; }
  sleep 0.05
done

echo "== building the program for https://127.0.0.1:$port (build/update-cycle)"
program=$(python3 "$root/tests/e2e/update_cycle_rig.py" build --port "$port" --pubkey "$pubkey" --ca "$tmp/ca/ca.pem")

echo "== running it on the test bed"
eval "$("$root/scripts/testbed" start --displays 1)"
testbed_dir=$TESTBED_DIR
home_env=$("$root/scripts/testbed" home --dir "$testbed_dir")
mkdir -m 700 programtmp
: >program.out
env -u DBUS_SESSION_BUS_ADDRESS DISPLAY="$DISPLAY" TMPDIR="$tmp/programtmp" $home_env \
  "$program" >program.out 2>program.err </dev/null &
program_pid=$!

hwm=0 baseline="" started=$(date +%s%N)
while [ -r "/proc/$program_pid/status" ]; do
  state=""
  while read -r key value _; do
    case $key in
      State:) state=$value ;;
      VmHWM:) hwm=$value ;;
    esac
  done <"/proc/$program_pid/status" 2>/dev/null || true
  [ "$state" != Z ] || break  # ended; not yet waited for
  # The program's own footprint: the high-water mark when the first chunk has been logged.
  if [ -z "$baseline" ] && grep -q '\] downloaded ' program.out; then baseline=$hwm; fi
  [ $(( ($(date +%s%N) - started) / 1000000000 )) -lt 300 ] || { echo "the program did not end within 300 s" >&2; exit 1; }
  sleep 0.02
done
status=0
wait "$program_pid" || status=$?
program_pid=""
elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))

if [ "$status" -ne 0 ] || ! grep -q '\] download finished$' program.out; then
  echo "the update did not go through (status $status):" >&2
  grep -v '\] downloaded ' program.out | tail -20 >&2
  tail -20 program.err >&2
  exit 1
fi

chunks=$(grep -c '\] downloaded ' program.out)
awk -v size="$package_size" -v base="${baseline:-0}" -v peak="$hwm" -v chunks="$chunks" -v ms="$elapsed_ms" 'BEGIN {
  mib = 1024 * 1024; s = size / mib; b = base / 1024; p = peak / 1024
  printf "package               %10.1f MiB (%d bytes, %d chunks)\n", s, size, chunks
  printf "footprint (1st chunk) %10.1f MiB VmHWM\n", b
  printf "peak                  %10.1f MiB VmHWM\n", p
  printf "peak / package        %10.2f\n", p / s
  printf "(peak - footprint) / package %3.2f\n", (p - b) / s
  printf "start to exit         %10.1f s\n", ms / 1000
}'
