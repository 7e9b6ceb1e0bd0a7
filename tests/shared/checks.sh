# Shared by the tests that run commands as the README shows them and say
# "ok:" or "FAILED:" for each: the engine tests (engine/lib.sh), the release
# test (package/release.sh), and the checks in the Debian 13 machine
# (vm/systemd-checks.sh), which has a copy.
# Needs work set, a folder of the caller's; sets failed when a check fails.

failed=0
# expect OUTPUT STATUS COMMAND...: what the command prints, both streams
# together, and its exit status.
# An engine that could not run the container answers 125, 126 or 127 of its
# own (as its status, or as the last line of a session that prints it), and
# the probe's line is not in what it printed (the probe answers 0
# or 1, or its C library 127 with a line of its own). Under a limit of one
# process that happens now and then, whatever the probe: runc's own start
# needs a thread that the limit refuses and Go's runtime aborts (Docker
# prints Go's "pthread_create failed", podman runc's "cannot start a
# container that has stopped"), or podman loses its attach socket on a busy
# machine. Such a try says nothing of the probe, so the command runs again,
# at most three times, saying so; it still passes only on the exact output
# and status.
expect() {
	want=$1 want_status=$2
	shift 2
	for try in 1 2 3; do
		status=0
		out=$("$@" 2>&1) || status=$?
		# A README session prints the engine's status itself (echo $?).
		answered=$status
		[ "$answered" -ne 0 ] || answered=$(printf '%s\n' "$out" | tail -n 1)
		case $answered in
		125 | 126 | 127) ;;
		*) break ;;
		esac
		case $out in
		*'forkcheck: '* | *'Fatal glibc error'* | *'error while loading shared libraries'*) break ;;
		esac
		[ $try -eq 3 ] ||
		    echo "note: the engine answered $answered without running the probe ($(echo "$out" | head -n 1)); again: $*"
	done
	if [ "$out" = "$want" ] && [ "$status" = "$want_status" ]; then
		echo "ok: $*"
	else
		printf 'FAILED: %s\n  printed: [%s], status %s\n  expected: [%s], status %s\n' \
		    "$*" "$out" "$status" "$want" "$want_status"
		failed=1
	fi
}

# succeeds COMMAND...: the command exits 0; what it prints is shown only
# when it does not.
succeeds() {
	if "$@" >"$work/log" 2>&1; then
		echo "ok: $*"
	else
		echo "FAILED: $*"
		cat "$work/log"
		failed=1
	fi
}

# session FILE: a session as the README shows one. Each "$ " line, run with
# sh, prints the lines shown below it; where none are shown, it only has to
# succeed.
session() {
	[ -s "$1" ] || { echo "FAILED: no session in $1"; failed=1; return; }
	command= shown=
	{ cat "$1"; echo '$ '; } | {
		while IFS= read -r line; do
			case $line in
			'$ '*)
				if [ -n "$command" ] && [ -n "$shown" ]; then
					expect "$shown" 0 sh -c "$command" </dev/null
				elif [ -n "$command" ]; then
					succeeds sh -c "$command" </dev/null
				fi
				command=${line#\$ } shown=
				;;
			*) shown=${shown:+$shown
}$line ;;
			esac
		done
		exit $failed
	} || failed=1
}
