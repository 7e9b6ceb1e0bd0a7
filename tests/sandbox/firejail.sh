#!/bin/sh
# firejail, as docs/sandboxes.md runs it: its init's status in place of the
# probe's "no" (the probe's line on standard error, and 0), the probe's
# status with --deterministic-exit-code, a refused clone; and no sandbox at
# all in a PID namespace, unless the environment says which container that
# is.
#   firejail.sh SOURCE BUILD PROBE FORK-REFUSED SERVICE (runtimes.sh says more)
# firejail keeps its state in /run/firejail, on the test's own /run.
. "$(dirname "$0")/runtimes.sh"
sandbox_needs firejail firejail
sandbox_namespace "$@"

# The test's PID namespace shows none of the kernel's threads, and firejail
# takes it for a sandbox that it made: it runs the probe as it is, with no
# filter (a warning on standard error, which --quiet drops). So it does in a
# podman container, which says so in the environment.
unset container
answers "" 0 firejail --quiet --noprofile --seccomp=wait4 forkcheck
answers "" 0 env container=podman firejail --quiet --noprofile --seccomp=wait4 forkcheck
# In one that says it is LXC's (or Docker's), it makes its sandbox, as on a
# host.
export container=lxc
page_session "$(page_block '^\$ firejail .* --seccomp=wait4 forkcheck; echo \$\?$')"
page_session "$(page_block '^\$ firejail .* --seccomp=clone forkcheck; echo \$\?$')"
exit $failed
