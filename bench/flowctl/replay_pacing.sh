#!/bin/bash
# How closely `flowctl replay` keeps the recorded pacing: records N samples
# injected at RATE Hz through one TavrinComp, replays them into a second at
# each speed-up, and compares the span of the recorded arrivals ("t" of the
# last sample less the first) with the span of the arrivals the second
# component delivers, recorded again (what replay achieved, transport included).
#   bench/flowctl/replay_pacing.sh [BUILD_DIR] [N] [RATE]
# Loopback only; a private omniNames, every process stopped by its PID.
set -eu
build=${1:-build}
n=${2:-100}
rate=${3:-50}
bin=$(cd "$build/bin" && pwd)
dir=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT

omniNames -start "$port" -logdir "$dir" -ORBendPoint "giop:tcp:127.0.0.1:$port" >"$dir/names.log" 2>&1 &
pids+=($!)
naming=127.0.0.1:$port
flowctl() { "$bin/flowctl" --naming "$naming" "$@"; }
for name in Tavrin0 Tavrin1; do
  for _ in $(seq 50); do flowctl list >/dev/null 2>&1 && break; sleep 0.1; done
  "$bin/TavrinComp" --naming "$naming" >"$dir/$name.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do flowctl list 2>/dev/null | grep -qx "$name.rtc" && break; sleep 0.1; done
done

span() {  # seconds between the first and the last sample line of a recording
  python3 -c 'import json,sys
t=[json.loads(l)["t"] for l in list(open(sys.argv[1]))[1:]]
print(f"{t[-1]-t[0]:.4f}")' "$1"
}
wait_connected() {  # until record's connection is on PORT
  for _ in $(seq 50); do flowctl show "$1" --format json 2>/dev/null | grep -q flowctl-record && return; sleep 0.1; done
}

flowctl record "$dir/run.jsonl" Tavrin0.rtc:out -n "$n" 2>/dev/null &
rec=$!
wait_connected Tavrin0.rtc:out
flowctl inject Tavrin0.rtc:in --count "$n" --rate "$rate"
wait "$rec"
recorded=$(span "$dir/run.jsonl")
echo "samples $n at $rate Hz: recorded span ${recorded} s"
printf '%-8s %-12s %-12s %s\n' speedup expected_s replayed_s error_ms
for speed in 1 2 4; do
  flowctl record "$dir/again.jsonl" Tavrin1.rtc:out -n "$n" 2>/dev/null &
  rec=$!
  wait_connected Tavrin1.rtc:out
  flowctl replay "$dir/run.jsonl" Tavrin1.rtc:in --rate "$speed"
  wait "$rec"
  replayed=$(span "$dir/again.jsonl")
  python3 -c "import sys; e=float(sys.argv[1])/float(sys.argv[2]); r=float(sys.argv[3]); print(f'{sys.argv[2]:<8} {e:<12.4f} {r:<12.4f} {(r-e)*1e3:+.2f}')" \
    "$recorded" "$speed" "$replayed"
done
