#!/bin/sh
# Copies the source tree, as a fresh clone has it, into a new folder, for a
# test that builds it elsewhere: in a git checkout, the files git tracks and
# those it does not ignore, as they are in the working tree; elsewhere,
# everything but .git and the folders that hold a CMakeCache.txt (build
# folders, whatever their names).
#   copy-tree.sh SOURCE DEST
set -eu
mkdir -p "$2"
if [ -e "$1/.git" ] && git -C "$1" rev-parse --show-toplevel >/dev/null 2>&1; then
	# A tracked file deleted in the working tree is not copied.
	git -C "$1" ls-files -z --cached --others --exclude-standard |
	    tar -C "$1" --null --files-from=- --ignore-failed-read --warning=no-failed-read -cf - |
	    tar -C "$2" -xf -
else
	set -- "$1" "$2" --exclude=./.git
	for cache in $(cd "$1" && find . -name CMakeCache.txt); do
		set -- "$@" --exclude="$(dirname "$cache")"
	done
	src=$1 dest=$2
	shift 2
	tar -C "$src" "$@" -cf - . | tar -C "$dest" -xf -
fi
