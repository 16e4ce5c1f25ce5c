#!/bin/sh
# Usage: leaves_no_temp.sh BENCHMARK FILTER
# Runs the benchmarks of BENCHMARK that FILTER matches, once each, with a
# temporary directory of their own, and fails when they leave anything in it.
set -u
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
if ! TMPDIR=$dir "$1" --benchmark_filter="$2" --benchmark_min_time=0.01 >/dev/null; then
  echo "benchmark $1 failed"
  exit 1
fi
left=$(ls -A "$dir")
if [ -n "$left" ]; then
  echo "$1 left in the temporary directory: $left"
  exit 1
fi
