#!/bin/sh
# Run by CTest at the end of a run: every test of this run that skipped, with
# the reason it gave. The folder is emptied at the start of each run.
#   print-skip-reasons.sh DIR
dir=$1
[ -d "$dir" ] && [ -n "$(ls -A "$dir")" ] || exit 0
echo "Skipped in this run, and why:"
cat "$dir"/* | sed 's/^/  /'
