# Shared by the test scripts, sourced first: how a test skips and how it
# waits for something to happen.

# skip REASON: the test cannot run here; it says why, with status 77, which
# CTest counts as a skip.
skip() {
	echo "skip: $1"
	exit 77
}

# poll SECONDS COMMAND...: runs the command (a function too) every tenth of a
# second until it succeeds; fails once SECONDS have passed without that.
poll() {
	polls=$(($1 * 10))
	shift
	until "$@"; do
		polls=$((polls - 1))
		[ "$polls" -gt 0 ] || return 1
		sleep 0.1
	done
}

# need_cross_compilers SOURCE WHY: skips, saying which is missing and WHY it
# is needed, unless Debian's cross compiler of every machine of the table but
# this one is here.
need_cross_compilers() {
	. "$1/cmake/machines.sh"
	for processor in $(machine_processors "$1/cmake/machines.txt" "$(uname -m)"); do
		machine_row "$1/cmake/machines.txt" "$processor" machine
		command -v "$machine_triplet-g++" >/dev/null ||
		    skip "no cross compiler for $machine_triplet (Debian: g++-$(echo "$machine_triplet" | tr _ -)), $2"
	done
}
