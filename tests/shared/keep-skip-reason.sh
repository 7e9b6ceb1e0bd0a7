#!/bin/sh
# Runs a test and passes its output on as it comes, so that a test that CTest
# ends at its time limit still shows what it did up to then; when it skips
# (status 77), keeps the reason it printed ("skip: ..."), so that the test
# command can list every skip of this run with its reason: CTest shows no
# output of a skipped test.
#   keep-skip-reason.sh DIR NAME COMMAND [ARG...]
# Its own files are in DIR, which each run empties first.
dir=$1 name=$2
shift 2
mkdir -p "$dir"
log=$dir/.$name.log ended=$dir/.$name.status
rm -f "$log" "$ended"
trap 'exit 143' INT TERM
{
	status=0
	"$@" 2>&1 || status=$?
	echo "$status" >"$ended"
} | tee "$log"
status=$(cat "$ended" 2>/dev/null || echo 1)
if [ "$status" -eq 77 ]; then
	why=$(sed -n 's/^skip: //p' "$log" | paste -sd ';' | sed 's/;/; /g')
	echo "$name: ${why:-(it printed no reason)}" >"$dir/$name"
fi
rm -f "$log" "$ended"
exit "$status"
