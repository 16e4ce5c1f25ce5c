#!/usr/bin/env bash
# Installs what is needed, builds, and runs the demo host program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
./build/quorvel_demo ./build/libquorvel.so ./build/fake_message_server
