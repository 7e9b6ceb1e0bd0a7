#!/bin/sh
# Runs a test, and when it skips (status 77) keeps the reason it printed
# ("skip: ..."), so that the test command can list every skip of this run
# with its reason: CTest shows no output of a skipped test.
#   keep-skip-reason.sh DIR NAME COMMAND [ARG...]
dir=$1 name=$2
shift 2
out=$(mktemp)
trap 'rm -f "$out"' EXIT
trap 'exit 143' INT TERM
status=0
"$@" >"$out" 2>&1 || status=$?
cat "$out"
if [ "$status" -eq 77 ]; then
	mkdir -p "$dir"
	why=$(sed -n 's/^skip: //p' "$out" | paste -sd ';' | sed 's/;/; /g')
	echo "$name: ${why:-(it printed no reason)}" >"$dir/$name"
fi
exit "$status"
