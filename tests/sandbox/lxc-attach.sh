#!/bin/sh
# LXC, as docs/sandboxes.md runs it: the probe attached to a running
# container (the stand-in service as its init) answers under the container's
# seccomp profile; where the container's pids limit is full, lxc-attach
# fails first, with its own line.
#   lxc-attach.sh SOURCE BUILD PROBE FORK-REFUSED SERVICE (runtimes.sh says more)
# LXC's containers, /var/lib/lxc, are a tmpfs of the test's own; it keeps
# its locks in /run/lxc, on the test's own /run.
. "$(dirname "$0")/runtimes.sh"
sandbox_needs lxc-start lxc lxc-attach lxc lxc-wait lxc
sandbox_namespace "$@"
. "$here/../sandbox/lxc-container.sh"

# running NAME [OPTION...]: the page's container, named NAME, running the
# service, with the probe in its root.
running() {
	name=$1
	shift
	lxc_container "$name"
	root=/var/lib/lxc/$name/rootfs
	mkdir -p "$root/dev" "$root/proc" "$root/sys"
	cp "$probe" "$root/forkcheck"
	cp "$service" "$root/service"
	succeeds lxc-start -n "$name" -d "$@" -- /service
	succeeds lxc-wait -n "$name" -s RUNNING -t 120
}

running plain
answers "" 0 lxc-attach -n plain -- /forkcheck
running my-container -s lxc.seccomp.profile=/var/lib/lxc/my-container/no-clone.seccomp
page_session "$(page_block '^\$ lxc-attach -n my-container -- /forkcheck; echo \$\?$')"

# The pids limit, where the pids controller is (cgroup v1's, or v2's), of 1:
# the service fills it. LXC's line names the file and line of its source
# that print it, which this test leaves out.
if grep -q ' - cgroup [^ ]* [^ ]*pids' /proc/self/mountinfo; then
	limit=lxc.cgroup.pids.max
else
	limit=lxc.cgroup2.pids.max
fi
running full -s "$limit=1"
status=0
lxc-attach -n full -- /forkcheck </dev/null >"$work/out" 2>"$work/err" || status=$?
case $status/$(wc -l <"$work/err")/$(cat "$work/err")/$(cat "$work/out") in
"1/1/lxc-attach: full: "*" Resource temporarily unavailable - Failed to clone attached process/")
	echo "ok: lxc-attach fails first, with its own line and 1: lxc-attach -n full -- /forkcheck" ;;
*)
	echo "FAILED: lxc-attach -n full -- /forkcheck: standard error [$(cat "$work/err")], standard output [$(cat "$work/out")], status $status"
	failed=1 ;;
esac
exit $failed
