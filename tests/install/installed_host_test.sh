#!/usr/bin/env bash
# Installs the build into a fresh prefix, then builds the C host programs
# against it with nothing but what pkg-config says, and runs them.
# Usage: installed_host_test.sh BUILD_DIR SOURCE_DIR C_COMPILER SNAPWELL(ON/OFF) [EXTRA_C_FLAGS...]
set -euo pipefail
build=$1 src=$2 cc=$3 snapwell=$4; shift 4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

pc=$(find "$prefix" -name quorvel.pc)
[ -n "$pc" ] || { echo "no quorvel.pc installed"; exit 1; }
export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_LIBDIR=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir quorvel)
soname=$(readelf -d "$libdir/libquorvel.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libquorvel.so.$(pkg-config --modversion quorvel | cut -d. -f1)" ] || { echo "SONAME '$soname'"; exit 1; }

# Under the sanitizers, the stack of each block is taken in full: OpenSSL is
# built without frame pointers, so the quick walk stops at its allocator and
# a leak report could name neither its caller nor a suppression.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"

"$cc" "$@" -o "$prefix/linked_host" "$src/tests/install/linked_host.c" \
  $(pkg-config --cflags --libs quorvel) -Wl,-rpath,"$libdir"
"$prefix/linked_host"

# It loads the library itself (dlopen), after setting up its start-up: so
# only the compile flags, and the library's place, come from pkg-config.
"$cc" "$@" -o "$prefix/c_host_test" "$src/tests/c_host/c_host_test.c" $(pkg-config --cflags quorvel) -lpthread -ldl
"$prefix/c_host_test" "$libdir/libquorvel.so"

if [ "$snapwell" = ON ]; then
  [ -x "$prefix/bin/Snapwell" ] || { echo "Snapwell not installed"; exit 1; }
fi
echo "installed tree: $(find "$prefix" -type f | sed "s|$prefix/||" | sort | tr '\n' ' ')"
