#!/usr/bin/env bash
# Exchanges gob streams between the library and Go's encoding/gob, both ways.
# Usage: run.sh CC_PEER GO_SOURCE WORKDIR. Exits 77 (skipped) without go.
set -euo pipefail
cc_peer=$1 go_source=$2 work=$3
if ! command -v go >/dev/null; then
  echo "SKIP: the go toolchain is not installed; gob interoperability not checked"
  exit 77
fi
rm -rf "$work/streams"
mkdir -p "$work/streams"
# Standard library only: no modules, no network, caches inside the build tree.
GO111MODULE=off GOFLAGS= GOPROXY=off GOPATH="$work/gopath" GOCACHE="$work/gocache" \
  go build -o "$work/go_peer" "$go_source"
"$work/go_peer" write "$work/streams"
"$cc_peer" check "$work/streams"
"$cc_peer" write "$work/streams"
"$work/go_peer" check "$work/streams"
