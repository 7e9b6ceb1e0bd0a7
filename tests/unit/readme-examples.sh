#!/bin/sh
# Runs the README's examples that need nothing but the probe (the commands
# that build trees of their own: package/readme-commands.sh).
#   readme-examples.sh SOURCE PROBE SERVICE shell-check
#       the shell check, with the probe on PATH, says yes, and no under a
#       limit of one process
#   readme-examples.sh SOURCE PROBE SERVICE systemd-unit
#       systemd-analyze verify takes the unit, in a root that holds the
#       probe and a stand-in for the service where the unit names them
set -eu
src=$1 probe=$2 service=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM

. "$src/tests/shared/shell.sh"
. "$src/tests/shared/readme.sh"

case $4 in
shell-check)
	script=$(readme_block '^#!/bin/sh$')
	[ -n "$script" ] || { echo "no shell check in the README"; exit 1; }
	chmod 755 "$work"
	mkdir "$work/bin"
	cp "$probe" "$work/bin/forkcheck"
	echo "$script" >"$work/check"
	chmod 755 "$work/check"
	# check WANT_STATUS WANT_OUTPUT [COMMAND...]: the script, run by the
	# command (setpriv, prlimit: each executes the next in its place).
	check() {
		want_status=$1 want=$2
		shift 2
		status=0
		out=$(PATH="$work/bin:/usr/bin:/bin" "$@" "$work/check" 2>&1) || status=$?
		[ "$status" -eq "$want_status" ] && [ "$out" = "$want" ] ||
		    { echo "the README's shell check, run by [$*]: status $status, printed [$out]"; exit 1; }
	}
	check 0 ""
	# Under a limit of one process, for a user that runs only the script
	# (any user but root: root is not bound by it), the probe answers.
	limited="prlimit --nproc=1"
	if [ "$(id -u)" -eq 0 ]; then
		user=$((0x7ff00000 + $$ % 65536))
		limited="setpriv --reuid=$user --regid=$user --clear-groups $limited"
	fi
	check 1 "forkcheck: fork failed: Resource temporarily unavailable" $limited
	echo "ok: the README's shell check says yes, and no under a limit of one process"
	;;
systemd-unit)
	command -v systemd-analyze >/dev/null || skip "systemd-analyze is not installed (Debian: systemd)"
	root=$work/root
	mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd/system"
	readme_unit "$root" "$probe" "$service"
	# A service depends on the basic targets by default.
	for dir in /usr/lib/systemd/system /lib/systemd/system; do
		[ -d "$dir" ] && cp "$dir"/*.target "$root/usr/lib/systemd/system/" 2>/dev/null && break
	done
	out=$(systemd-analyze verify --root="$root" my-service.service 2>&1) ||
	    { echo "systemd-analyze verify: $out"; exit 1; }
	[ -z "$out" ] || { echo "systemd-analyze verify: $out"; exit 1; }
	echo "ok: systemd-analyze verify takes the unit"
	;;
*)
	echo "usage: readme-examples.sh SOURCE PROBE SERVICE shell-check|systemd-unit" >&2
	exit 2
	;;
esac
