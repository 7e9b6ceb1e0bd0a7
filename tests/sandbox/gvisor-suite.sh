#!/bin/sh
# The tests' executable, the table and every test beside it, run inside
# gVisor's sandbox (runsc) against the probe: every test must pass there, or
# skip saying what the sandbox lacks, as on any kernel. gVisor is a kernel of
# its own, written anew, which answers the probe's calls itself.
#   gvisor-suite.sh BUILD TESTS PROBE
# TESTS is the tests' executable, PROBE the probe it runs (FORKCHECK_PROBE).
#
# It runs in namespaces of its own (own-namespace.sh), and so does the
# sandbox, which runsc do starts with the machine's root read-only below a
# layer in memory: its state, its temporary files and whatever the tests
# write stay on the test's tmpfs or in the sandbox's memory, and go when the
# test ends, however it ends. runsc makes no cgroup (--ignore-cgroups) and no
# network (--network=none).
set -eu
build=$1 tests=$2 probe=$3
here=$(cd "$(dirname "$0")/../shared" && pwd)
. "$here/shell.sh"
. "$here/own-namespace.sh"
command -v runsc >/dev/null || skip "runsc is not installed (Debian: runsc), for gVisor's sandbox"
own_namespace sandbox_gvisor_suite "$@"

# runsc makes the sandbox's root in a folder of TMPDIR, from within the
# sandbox's own user namespace, where it is not root: not in the work folder,
# which only root may enter.
sandbox_tmp=/run/gvisor-tmp
mkdir -m 0755 "$sandbox_tmp"

# runsc_do COMMAND...: runs the command in a sandbox of its own, passing its
# output on through a pipe (runsc writes to a file given as its standard
# output, unless opened for appending, from its start, over what is there)
# and keeping it in $work/output; returns its status.
runsc_do() {
	{
		status=0
		TMPDIR=$sandbox_tmp runsc --root "$work/runsc" --ignore-cgroups --network=none do -quiet "$@" 2>&1 || status=$?
		echo "$status" >"$work/status"
	} | tee "$work/output"
	return "$(cat "$work/status")"
}

if ! runsc_do /bin/true >/dev/null; then
	echo "runsc's output:"
	cat "$work/output"
	skip "runsc cannot start a sandbox here: $(tail -n 1 "$work/output")"
fi

# The executables, where the sandbox finds them wherever the build is: from
# a build under /tmp, the sandbox ran the tests but found no probe to
# execute.
bin=/run/gvisor-bin
mkdir -m 0755 "$bin"
cp "$tests" "$bin/forkcheck_tests"
cp "$probe" "$bin/forkcheck"
runsc --version | head -n 1
status=0
runsc_do /usr/bin/env FORKCHECK_PROBE="$bin/forkcheck" "$bin/forkcheck_tests" || status=$?
[ "$status" -eq 0 ] || { echo "FAILED: the tests ended with status $status inside gVisor"; exit 1; }
# A status of 0 from a run that ran no test would prove nothing.
grep -q '^\[  PASSED  \] [1-9][0-9]* tests\?\.$' "$work/output" ||
    { echo "FAILED: the tests' executable said nothing of passed tests inside gVisor"; exit 1; }
