# Shared by the sandbox tests: the sessions of docs/sandboxes.md, run as the
# page shows them, and checks of what a runtime prints and its status, with
# standard output and standard error apart. Needs readme.sh and checks.sh,
# and work set.

# page_block WANT [LINE]: the block of docs/sandboxes.md that starts like
# WANT (and holds LINE).
page_block() {
	doc_block_holding docs/sandboxes.md "$1" "${2:-}"
}

# answers ERR STATUS COMMAND...: the command prints nothing on standard
# output and exactly the line ERR (nothing, where ERR is empty) on standard
# error, and exits with STATUS.
answers() {
	want_err=$1 want_status=$2
	shift 2
	status=0
	"$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
	if [ -z "$want_err" ]; then
		[ ! -s "$work/err" ]
	else
		printf '%s\n' "$want_err" | cmp -s - "$work/err"
	fi && [ ! -s "$work/out" ] && [ "$status" = "$want_status" ] && { echo "ok: $*"; return; }
	printf 'FAILED: %s\n  standard error: [%s], standard output: [%s], status %s\n  expected: [%s], nothing, status %s\n' \
	    "$*" "$(cat "$work/err")" "$(cat "$work/out")" "$status" "$want_err" "$want_status"
	failed=1
}

# fails_first STATUSES WHAT COMMAND...: the runtime fails before the probe
# answers: the command exits with one of STATUSES (a regular expression,
# whole), and prints no line of the probe's.
fails_first() {
	statuses=$1 what=$2
	shift 2
	status=0
	"$@" </dev/null >"$work/out" 2>&1 || status=$?
	if echo "$status" | grep -Eqx "$statuses" && ! grep -q '^forkcheck: ' "$work/out"; then
		echo "ok: $what fails first, with $status and no line of the probe's: $*"
	else
		printf 'FAILED: %s\n  status %s, expected %s, and no line of the probe'"'"'s in: [%s]\n' \
		    "$*" "$status" "$statuses" "$(tail -n 5 "$work/out")"
		failed=1
	fi
}

# page_session BLOCK: a session as the page shows one, run in this folder.
# A "$ " line that ends in "; echo $?" is run without that echo: the lines
# shown below it are its standard error, but for the last, its status, and
# it prints nothing on standard output. Any other "$ " line prints what is
# shown below it (both streams together), and exits with 0; where nothing is
# shown, it only has to succeed.
page_session() {
	printf '%s\n$ \n' "$1" >"$work/session"
	command= shown=
	while IFS= read -r line; do
		case $line in
		'$ '*)
			if [ -n "$command" ]; then
				session_line "$command" "$shown"
			fi
			command=${line#\$ } shown=
			;;
		*) shown=${shown:+$shown
}$line ;;
		esac
	done <"$work/session"
}
session_line() {
	case $1 in
	*'; echo $?')
		answers "$(printf '%s\n' "$2" | sed '$d')" "$(printf '%s\n' "$2" | tail -n 1)" \
		    sh -c "${1%'; echo $?'}"
		;;
	*)
		if [ -n "$2" ]; then
			expect "$2" 0 sh -c "$1"
		else
			succeeds sh -c "$1"
		fi </dev/null
		;;
	esac
}
