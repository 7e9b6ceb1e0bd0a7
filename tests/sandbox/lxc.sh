#!/bin/sh
# LXC, as docs/sandboxes.md runs it, in a container for the probe alone:
# lxc-execute answers as the probe does; under a seccomp profile or a pids
# limit that would refuse the probe, LXC's own init fails first, and
# lxc-execute exits with 1 and prints nothing; lxc-start -F with the probe as
# init exits with 0 whatever the probe answered, which only its log says.
#   lxc.sh SOURCE BUILD PROBE FORK-REFUSED SERVICE (runtimes.sh says more)
# LXC's containers, /var/lib/lxc, are a tmpfs of the test's own; it keeps
# its locks in /run/lxc, on the test's own /run.
. "$(dirname "$0")/runtimes.sh"
sandbox_needs lxc-execute lxc lxc-start lxc
sandbox_namespace "$@"
. "$here/../sandbox/lxc-container.sh"

lxc_container probe
page_session "$(page_block '^\$ mkdir -p /var/lib/lxc/probe/rootfs/')"
# The pids limit, where the pids controller is: cgroup v1's, or v2's.
if grep -q ' - cgroup [^ ]* [^ ]*pids' /proc/self/mountinfo; then
	limit=lxc.cgroup.pids.max
else
	limit=lxc.cgroup2.pids.max
fi
answers "" 1 lxc-execute -n probe -s "$limit=1" -- /forkcheck
exit $failed
