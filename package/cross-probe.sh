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
"$cmake" -S "$src" -B "$build" --toolchain "$src/cmake/$triplet.cmake" -DBUILD_TESTING=OFF >/dev/null
"$cmake" --build "$build" --target forkcheck >/dev/null
