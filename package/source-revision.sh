#!/bin/sh
# Prints the source revision that SOURCE holds: the git commit it has checked
# out, followed by "-dirty" where a tracked file differs from that commit
# (files git does not track, such as build folders, do not count); nothing
# where SOURCE is not the top of a git checkout (a copy or an unpacked
# tarball: a git checkout above it is another tree's).
#   source-revision.sh SOURCE
set -eu
top=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null) || exit 0
[ "$(cd "$top" && pwd -P)" = "$(cd "$1" && pwd -P)" ] || exit 0
commit=$(git -C "$1" rev-parse --verify HEAD 2>/dev/null) || exit 0
if [ -n "$(git -C "$1" status --porcelain --untracked-files=no)" ]; then
	echo "$commit-dirty"
else
	echo "$commit"
fi
