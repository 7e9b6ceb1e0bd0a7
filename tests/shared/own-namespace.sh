# Shared by the tests that start daemons, containers or a booted root. Each
# runs in namespaces of its own: a PID namespace, below a PID 1 that only
# waits for it and reaps (engines leave orphans, such as podman's conmon,
# whose exit podman waits to see); a network namespace with nothing but its
# loopback; and a mount namespace with a tmpfs of its own over /run, which
# holds its work folder. So its engines find no daemon, socket or state of
# the machine's under /run (dockerd would use a running containerd's
# socket there), its paths stay short enough for the sockets engines make
# under them, and when the test ends, however it ends (CTest's SIGKILL at
# its time limit included), the kernel ends every process of it and drops
# every mount, its files with them. What can outlive it are the cgroups its
# engines made, which are all named for it and are removed at its end or,
# after a kill, when it next starts.
#   . own-namespace.sh; own_namespace NAME "$@"
# at the top of the script, with the script's arguments: re-runs the script
# in its namespaces (or skips where they cannot be had) and, there, sets
#   work           the work folder; TMPDIR and HOME are folders in it
#   cgroup_parent  forkcheck-NAME-TREE, the cgroup parent for its engines
#                  (cgroup_name says what TREE is)
# and on exit kills every other process of the namespace and removes the
# cgroups named cgroup_parent.

# mounts_of TYPES: the mount points of this mount namespace whose file
# system type matches the extended regular expression TYPES, whole.
mounts_of() {
	awk -v types="^($1)\$" '{ for (i = 7; $i != "-"; i++); if ($(i + 1) ~ types) print $5 }' /proc/self/mountinfo
}

# The cgroups named $cgroup_parent in every hierarchy, and those below them,
# that hold no process: the deepest first. Fails while any is left.
remove_cgroups() {
	left=0
	for hierarchy in $(mounts_of 'cgroup|cgroup2'); do
		[ -d "$hierarchy/$cgroup_parent" ] || continue
		find "$hierarchy/$cgroup_parent" -depth -type d -exec rmdir {} + 2>/dev/null || true
		[ ! -d "$hierarchy/$cgroup_parent" ] || left=1
	done
	return $left
}

# cgroup_name NAME: the name of the cgroups of the test NAME of this build
# folder ($build): named for the folder too, so that runs of two trees at
# once keep apart.
cgroup_name() {
	echo "forkcheck-$1-$(realpath "$build" | sha1sum | cut -c1-8)"
}

# in_own_namespace NAME: whether this is the run that own_namespace NAME
# started in the namespaces (the script's second run), for work that only
# the first run, with the machine's network, should do.
in_own_namespace() {
	[ "${FORKCHECK_OWN_NAMESPACE:-}" = "$1" ]
}

own_namespace() {
	own_name=$1
	shift
	cgroup_parent=$(cgroup_name "$own_name")
	if ! in_own_namespace "$own_name"; then
		[ "$(id -u)" -eq 0 ] || skip "not root: this test runs in PID, mount and network namespaces of its own, which need root"
		command -v unshare >/dev/null || skip "unshare is not installed (Debian: util-linux)"
		command -v ip >/dev/null ||
		    skip "ip is not installed (Debian: iproute2), to bring up the loopback of the test's network namespace"
		# What a run that was killed left.
		remove_cgroups || true
		# The reaper's wait takes every child that ends, its own or
		# handed to it, until the test's.
		FORKCHECK_OWN_NAMESPACE=$own_name exec unshare --pid --fork --kill-child --mount --propagation private \
		    --mount-proc --net -- sh -c 'sh "$@" & wait $!' forkcheck-reaper "$0" "$@"
	fi
	# Without this, "every other process" below would be the machine's.
	[ "$PPID" -eq 1 ] && grep -q forkcheck-reaper /proc/1/cmdline ||
	    { echo "FAILED: not in a PID namespace of its own" >&2; exit 1; }
	mount -t tmpfs -o mode=0755 "$cgroup_parent" /run
	work=/run/test
	mkdir -m 0700 "$work"
	mkdir "$work/tmp" "$work/home"
	export TMPDIR="$work/tmp" HOME="$work/home"
	ip link set lo up
	trap own_namespace_end EXIT
	trap 'exit 143' INT TERM
}

own_namespace_end() {
	status=$?
	# All but this and the reaper, which goes when this ends.
	kill -9 -1 2>/dev/null || true
	# The kernel takes the killed processes out of their cgroups as they end.
	poll 10 remove_cgroups || true
	exit $status
}
