#!/bin/sh
# The README's systemd unit under a real systemd: a Debian 13 root with
# systemd (made by debian-root.sh), booted with systemd-nspawn, entered with
# nsenter, and powered off at the end whatever the outcome, all in
# namespaces of the test's own (own-namespace.sh).
#   systemd-unit.sh SOURCE BUILD PROBE SERVICE
# The unit starts its service (SERVICE, a stand-in that only waits) where
# processes can be created; run as an unprivileged user with a process limit
# of one, the probe's own process, its ExecCondition says no: the journal
# holds the probe's line, and systemd skips the unit.
set -eu
src=$(realpath "$1") build=$(realpath "$2") probe=$3 service=$4
here=$(cd "$(dirname "$0")/../shared" && pwd)
. "$here/shell.sh"
. "$here/debian-root.sh"
. "$here/own-namespace.sh"
. "$here/readme.sh"
[ "$(id -u)" -eq 0 ] || skip "not root, so no systemd-nspawn"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (Debian: systemd-container)"
command -v nsenter >/dev/null || skip "nsenter is not installed (util-linux)"
command -v pgrep >/dev/null || skip "pgrep is not installed (Debian: procps)"
# Before the namespaces: their network reaches no archive.
debian13_root
own_namespace engine_systemd_unit "$@"
overlay_root "$work/root"

boot= leader=
gone() {
	! kill -0 "$1" 2>/dev/null
}
# A clean power-off, whatever the outcome; the namespace's end then kills
# whatever is left.
power_off() {
	if [ -n "$leader" ]; then
		nsenter --target "$leader" --all --root --wd systemctl poweroff --no-block >/dev/null 2>&1 || true
	fi
	if [ -n "$boot" ]; then
		poll 30 gone "$boot" || true
	fi
}
trap 'status=$?; power_off; (exit $status); own_namespace_end' EXIT

# The README's unit, with its programs where it names them, and the same
# unit as a user of its own with a limit of one process.
readme_unit "$root" "$probe" "$service"
starved_unit "$root"

systemd-nspawn --quiet --register=no --keep-unit --directory="$root" --console=pipe --boot \
    </dev/null >"$work/boot.log" 2>&1 &
boot=$!
# The container's init: nspawn's child, whose id in its own PID namespace
# is 1.
found_or_gone() {
	for pid in $(pgrep -P "$boot" || true); do
		[ "$(sed -n 's/^NSpid:.*[[:space:]]//p' "/proc/$pid/status" 2>/dev/null)" != 1 ] || leader=$pid
	done
	[ -n "$leader" ] || gone "$boot"
}
poll 30 found_or_gone || true
if [ -z "$leader" ]; then
	echo "FAILED: the root did not boot; systemd-nspawn said:"
	tail -n 20 "$work/boot.log"
	exit 1
fi
inside() {
	nsenter --target "$leader" --all --root --wd "$@"
}
# Until its manager answers, then until it has booted.
poll 60 inside test -S /run/systemd/private 2>/dev/null || true
state=$(inside timeout 120 systemctl is-system-running --wait 2>&1) || true
case $state in
running | degraded) echo "ok: booted ($state)" ;;
*)
	echo "FAILED: the root did not finish booting: $state"
	tail -n 20 "$work/boot.log"
	exit 1
	;;
esac

failed=0
# check WHAT COMMAND...: the command succeeds.
check() {
	what=$1
	shift
	if out=$("$@" 2>&1); then
		echo "ok: $what"
	else
		echo "FAILED: $what: $out"
		failed=1
	fi
}
check "the unit starts its service" inside systemctl start my-service.service
check "the service runs" inside systemctl is-active --quiet my-service.service

# A start that the condition skips is no failure to systemctl: the README
# says so, and where to look instead.
check "systemctl start returns 0 although the condition skips the start" inside systemctl start starved.service
# This boot's journal alone: the root, and its journal, are kept from run
# to run.
journal=$(inside journalctl --boot --unit starved.service --output cat --no-pager 2>&1)
for want in "forkcheck: fork failed: Resource temporarily unavailable" "Skipped due to 'exec-condition'"; do
	if echo "$journal" | grep -qF "$want"; then
		echo "ok: the journal says: $want"
	else
		echo "FAILED: the journal does not say: $want"
		failed=1
	fi
done
state=$(inside systemctl is-active starved.service 2>&1) || true
if [ "$state" = inactive ]; then
	echo "ok: systemctl is-active says inactive"
else
	echo "FAILED: systemctl is-active says $state, although processes cannot be created"
	failed=1
fi
[ $failed -eq 0 ] || { echo "the journal of starved.service:"; echo "$journal"; }
exit $failed
