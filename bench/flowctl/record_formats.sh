#!/bin/bash
# What each recording format costs `flowctl record`: N samples injected as
# fast as one TavrinComp takes them, recorded to JSON Lines and to MCAP in
# each chunk compression; per format the record process's CPU time (user +
# system, from its own rusage), the CPU per sample and the file's size.
#   bench/flowctl/record_formats.sh [BUILD_DIR] [N]
# Loopback only; a private omniNames, every process stopped by its PID.
set -eu
build=${1:-build}
n=${2:-20000}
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
for _ in $(seq 50); do flowctl list >/dev/null 2>&1 && break; sleep 0.1; done
"$bin/TavrinComp" --naming "$naming" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do flowctl list 2>/dev/null | grep -qx Tavrin0.rtc && break; sleep 0.1; done

wait_connected() {
  for _ in $(seq 50); do flowctl show Tavrin0.rtc:out --format json 2>/dev/null | grep -q flowctl-record && return; sleep 0.1; done
}

printf '%-12s %-10s %-14s %s\n' format cpu_s cpu_us/sample bytes
for format in jsonl mcap:zstd mcap:lz4 mcap:none; do
  file="$dir/run.${format%%:*}"
  args=(record "$file" Tavrin0.rtc:out -n "$n")
  [ "$format" != jsonl ] && args+=(--compression "${format#*:}")
  # The recorder's own CPU time, from its rusage once it has ended.
  python3 - "$bin/flowctl" --naming "$naming" "${args[@]}" >"$dir/cpu" <<'PY' &
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stderr=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"{r.ru_utime + r.ru_stime:.3f}")
PY
  rec=$!
  wait_connected
  flowctl inject Tavrin0.rtc:in --count "$n" >/dev/null
  wait "$rec"
  cpu=$(cat "$dir/cpu")
  printf '%-12s %-10s %-14s %s\n' "$format" "$cpu" "$(python3 -c "print(f'{float(\"$cpu\")/$n*1e6:.1f}')")" \
    "$(stat -c %s "$file")"
done
