#!/bin/sh
# Builds the probe twice, from copies of the source in two different folders,
# and checks that the two executables are the same bytes: nothing of the
# build path, the date or a random seed may end up in them.
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM
for tree in a "b/somewhat/deeper"; do
	sh "$src/tests/shared/copy-tree.sh" "$src" "$work/$tree/src"
	cmake -S "$work/$tree/src" -B "$work/$tree/build" -DBUILD_TESTING=OFF -DFORKCHECK_BENCH=OFF >/dev/null
	cmake --build "$work/$tree/build" --target forkcheck >/dev/null
done
cmp "$work/a/build/forkcheck" "$work/b/somewhat/deeper/build/forkcheck"
echo "same bytes: $(sha256sum <"$work/a/build/forkcheck" | cut -c1-16)"
