#!/usr/bin/env bash
# Runs the capture benchmark on a fresh 1920x1080 Xvfb screen.
# Usage: Snapwell/bench/run_capture_bench.sh [build-dir] [benchmark flags...]
# With SNAPWELL_BENCH_BINARY set to another build's Snapwell, the benchmarks
# that start Snapwell start that one instead, so that two builds can be
# measured in one run beside the same floor.
set -euo pipefail
build=${1:-build}
shift || true
bench="$build/Snapwell/bench/snapwell_capture_bench"
[ -x "$bench" ] || { echo "no $bench: build first" >&2; exit 1; }

fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
read -r -t 10 number <"$fifo"
DISPLAY=":$number" "$bench" "$@"
