#!/usr/bin/env bash
# Runs the gob benchmarks of the library and of Go's encoding/gob and prints
# each one's throughput ratio (ours / Go's). Usage: bench/gob_compare.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target gob_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
GO111MODULE=off GOFLAGS= GOPROXY=off GOPATH="$work/gopath" GOCACHE="$work/gocache" \
  go build -o "$work/go_bench" bench/gob_bench.go
"$build/gob_bench" --benchmark_format=json --benchmark_min_time=0.5 >"$work/ours.json"
"$work/go_bench" >"$work/go.txt"
python3 - "$work/ours.json" "$work/go.txt" <<'PY'
import json, sys
ours = {b["name"]: b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        for b in json.load(open(sys.argv[1]))["benchmarks"]}
print(f"{'benchmark':<20}{'ours ns/op':>12}{'go ns/op':>12}{'ratio':>8}")
for line in open(sys.argv[2]):
    name, go_ns = line.split()
    go_ns = float(go_ns)
    print(f"{name:<20}{ours[name]:>12.0f}{go_ns:>12.0f}{go_ns / ours[name]:>7.1f}x")
PY
