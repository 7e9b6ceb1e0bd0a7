#!/bin/sh
# bubblewrap, as docs/sandboxes.md runs it, with compiled seccomp filters
# that refuse wait4 and clone: with --as-pid-1 the probe answers; without
# it the filter binds bwrap's init too, whose line and status are what a
# refused wait gives.
#   bubblewrap.sh SOURCE BUILD PROBE FORK-REFUSED SERVICE (runtimes.sh says more)
. "$(dirname "$0")/runtimes.sh"
sandbox_needs bwrap bubblewrap
sandbox_namespace "$@"

"$refuser" --print-wait4 1 >no-wait.bpf
"$refuser" --print 1 >no-clone.bpf
page_session "$(page_block '^\$ bwrap ')"

# bwrap's line, in one piece or cut by the probe's, which comes when the
# probe writes it before the end of bwrap's init ends the sandbox.
command=$(page_block '^bwrap .* 9<no-wait\.bpf$')
status=0
sh -c "$command" </dev/null >"$work/out" 2>"$work/err" || status=$?
err=$(cat "$work/err"; echo .)
err=${err%.}
line="forkcheck: wait failed: Operation not permitted
"
case $err in
*"$line"*) rest=${err%%"$line"*}${err#*"$line"} ;;
*) rest=$err ;;
esac
if [ "$status" = 1 ] && [ ! -s "$work/out" ] && [ "$rest" = "bwrap: init wait(): Operation not permitted
" ]; then
	echo "ok: bwrap's init fails first, with its line and 1: $command"
	[ "$rest" = "$err" ] || echo "  (and the probe's line came too)"
else
	printf 'FAILED: %s\n  standard error: [%s], standard output: [%s], status %s\n' "$command" "$err" "$(cat "$work/out")" "$status"
	failed=1
fi

# A filter that answers wait4 with 0: the probe says "wait failed", and
# bwrap's init, answered the same, waits on; still there some seconds later.
"$refuser" --print-wait4 0 >wait-zero.bpf
sh -c "$(echo "$command" | sed 's/no-wait\.bpf$/wait-zero.bpf/')" </dev/null >"$work/out" 2>"$work/err" &
spinning=$!
said() {
	[ "$(cat "$work/err")" = "forkcheck: wait failed" ]
}
if poll 120 said && sleep 2 && kill -0 "$spinning" 2>/dev/null; then
	echo "ok: with wait4 answered 0, the probe says \"wait failed\" and bwrap waits on"
else
	echo "FAILED: with wait4 answered 0: standard error [$(cat "$work/err")], bwrap $(kill -0 "$spinning" 2>/dev/null && echo running || echo ended)"
	failed=1
fi
kill "$spinning" 2>/dev/null || true
exit $failed
