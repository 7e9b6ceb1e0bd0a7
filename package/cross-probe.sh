#!/bin/sh
# Builds the probe for another machine with Debian's cross compiler, for the
# multi-machine image; says which compiler is missing rather than leave that
# machine out.
#   cross-probe.sh CMAKE SOURCE BUILD TRIPLET
set -eu
cmake=$1 src=$2 build=$3 triplet=$4
if ! command -v "$triplet-g++" >/dev/null; then
	echo "The image for every machine needs Debian's cross compiler g++-$triplet, which was not found." \
	    "Install it and build the target again." >&2
	exit 1
fi
# A tree whose C library could not be fetched (debian-glibc.sh) tries again.
[ ! -s "$build/debian-glibc/unfetched" ] || rm -rf "$build/debian-glibc"
"$cmake" -S "$src" -B "$build" --toolchain "$src/cmake/$triplet.cmake" -DBUILD_TESTING=OFF >/dev/null
# Its notes (debian-glibc.sh's, of the C library it links) are said here too.
"$cmake" --build "$build" --target forkcheck >"$build/cross-probe.log" 2>&1 || { cat "$build/cross-probe.log"; exit 1; }
grep '^note: ' "$build/cross-probe.log" || true
