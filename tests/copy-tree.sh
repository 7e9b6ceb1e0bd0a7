#!/bin/sh
# Copies the source tree, as a fresh clone has it (no build folders, no
# .git), into a new folder, for a test that builds it elsewhere.
#   copy-tree.sh SOURCE DEST
set -eu
mkdir -p "$2"
tar -C "$1" --exclude=./.git --exclude=./build --exclude='./build-*' -cf - . | tar -C "$2" -xf -
