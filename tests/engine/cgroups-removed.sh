#!/bin/sh
# A test that CTest killed at its time limit left its engines' cgroups,
# named for it (empty: its processes died with its namespace); this removes
# them after the engine tests of a run, and fails where one still holds a
# process.
#   cgroups-removed.sh BUILD TEST...
. "$(dirname "$0")/../shared/own-namespace.sh"
build=$1
shift
busy=
for test; do
	cgroup_parent=$(cgroup_name "$test")
	remove_cgroups || busy="$busy $test"
done
[ -z "$busy" ] || { echo "cgroups named for these tests still hold processes:$busy"; exit 1; }
