# Shared by the tests of the sandboxes of docs/sandboxes.md, one script a
# runtime, each of which runs the page's commands as they stand and checks
# what they print and their status:
#   sh tests/sandbox/RUNTIME.sh SOURCE BUILD PROBE FORK-REFUSED SERVICE
# FORK-REFUSED is tests/qemu/fork_refused.c's helper, which writes the
# compiled filters that bwrap installs; SERVICE a stand-in for a container's
# service, which only waits.
#
# Sandboxes are containers: each test runs in namespaces of its own
# (own-namespace.sh), whose tmpfs over /run holds the runtimes' state, and
# its work folder, where the page's commands run as root with the probe on
# PATH; what a runtime keeps elsewhere is given a tmpfs of the test's own
# too, by the script. Cgroups that a runtime makes are named for the test.
# Before that, sandbox_needs COMMAND PACKAGE... skips where a runtime is not
# installed.
set -eu
src=$1 build=$2 probe=$3 refuser=$4 service=$5
case_name=$(basename "$0" .sh)
here=$(cd "$(dirname "$0")/../shared" && pwd)
. "$here/shell.sh"
. "$here/own-namespace.sh"

sandbox_needs() {
	while [ $# -gt 1 ]; do
		command -v "$1" >/dev/null || skip "$1 is not installed (Debian: $2)"
		shift 2
	done
}

# sandbox_namespace "$@": the script again in namespaces of its own, in its
# work folder, with the probe on PATH as forkcheck.
sandbox_namespace() {
	own_namespace "sandbox_$case_name" "$@"
	mkdir "$work/bin"
	cp "$probe" "$work/bin/forkcheck"
	PATH="$work/bin:$PATH"
	. "$here/readme.sh"
	. "$here/checks.sh"
	. "$here/../sandbox/session.sh"
	cd "$work"
}
