#!/bin/sh
# The version forms of docs/release.md, in a copy of the tree whose latest
# changelog entry is changed: Debian's +bN of a rebuild without changes to
# the source (1.4+b1) is refused at configure time, saying what to use; the
# next minor version (1.5) is taken, and apt sees it as newer than 1.4.
#   version-form.sh SOURCE
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
. "$src/tests/shared/checks.sh"
sh "$src/tests/shared/copy-tree.sh" "$src" "$work/tree"
version=$(sed -n '1s/^forkcheck (\([0-9]*\.[0-9]*\)).*/\1/p' "$src/package/changelog")
next=${version%.*}.$((${version#*.} + 1))
# configure VERSION: configures the copy with VERSION in the latest entry,
# and prints the version its package gets, or CMake's error.
configure() {
	sed -i "1s/^forkcheck ([^)]*)/forkcheck ($1)/" "$work/tree/package/changelog"
	rm -rf "$work/build"
	if cmake -S "$work/tree" -B "$work/build" -DBUILD_TESTING=OFF -DFORKCHECK_BENCH=OFF >"$work/log" 2>&1; then
		sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$work/build/CPackConfig.cmake"
	else
		# CMake folds the message into lines of its own width.
		sed -n '/^CMake Error/,/^$/p' "$work/log" | sed '1d; /^$/d; s/^ *//' | paste -sd ' '
		return 1
	fi
}
expect "package/changelog: the latest entry names no version of the form MAJOR.MINOR (a rebuild for a newer C library alone is the next minor version: docs/release.md): forkcheck ($version+b1) unstable; urgency=medium" \
    1 configure "$version+b1"
expect "$next" 0 configure "$next"
expect "" 0 dpkg --compare-versions "$next" gt "$version"
exit $failed
