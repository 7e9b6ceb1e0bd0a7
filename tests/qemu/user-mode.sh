#!/bin/sh
# The probe and its tests for another machine: built with Debian's cross
# compiler as docs/cross-and-native.md says, the executable checked by the
# tests built for that machine, the probe run under qemu-user through the
# rows that qemu can answer honestly, and packaged.
#   user-mode.sh SOURCE FORK-REFUSED EPOCH FROM PROCESSOR
# FORK-REFUSED is the helper that refuses fork-like clones on this machine,
# EPOCH and FROM the package's SOURCE_DATE_EPOCH and where it came from,
# PROCESSOR a machine of cmake/machines.txt.
set -eu
src=$1 refused=$2 epoch=$3 from=$4 processor=$5
. "$src/cmake/machines.sh"
machine_row "$src/cmake/machines.txt" "$processor" machine ||
    { echo "usage: user-mode.sh SOURCE FORK-REFUSED EPOCH FROM PROCESSOR (of cmake/machines.txt)" >&2; exit 2; }
triplet=$machine_triplet arch=$machine_debian_arch qemu=$machine_qemu
. "$src/tests/shared/shell.sh"
command -v "$triplet-g++" >/dev/null || skip "no cross compiler for $arch (Debian: g++-$(echo "$triplet" | tr _ -))"
command -v "$qemu" >/dev/null || skip "no $qemu (Debian: qemu-user)"

echo "These rows stay with this machine's own tests, since under qemu they would test qemu: the"
echo "system-call and ptrace rows (they see qemu's calls), resource limits that end qemu before the"
echo "probe answers, a filter that makes fork return 0 (qemu believes it and acts as the child),"
echo "and an empty argument vector (qemu cannot hand one to its guest)."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
failed=0

# Built from copies of the tree in two folders: the same bytes. The first
# builds the tests for that machine too, as a user who runs them there would;
# the second runs docs/cross-and-native.md's cross build command, as it
# stands for arm64, for this machine.
. "$src/tests/shared/readme.sh"
sh "$src/tests/shared/copy-tree.sh" "$src" "$work/a/src"
cmake -S "$work/a/src" -B "$work/a/build" --toolchain "$work/a/src/cmake/$triplet.cmake" \
    -DBUILD_TESTING=ON >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/a/build" -j2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
command=$(doc_block docs/cross-and-native.md '^cmake -S \. -B build-arm64 --toolchain cmake/aarch64-linux-gnu.cmake ' |
    sed "s/build-arm64/build-$arch/g; s/aarch64-linux-gnu/$triplet/g")
sh "$src/tests/shared/copy-tree.sh" "$src" "$work/b/somewhat/deeper"
(cd "$work/b/somewhat/deeper" && sh -c "$command") >"$work/build.log" 2>&1 ||
    { echo "\$ $command"; cat "$work/build.log"; exit 1; }
echo "ok: $command"
build=$work/a/build probe=$work/a/build/forkcheck
if cmp "$probe" "$work/b/somewhat/deeper/build-$arch/forkcheck"; then
	echo "ok: the same bytes from two folders"
else
	echo "FAILED: two folders gave two executables"
	failed=1
fi

# Statically linked, no interpreter, not position-independent, stripped, no
# segment both writable and executable, read-only data out of the executable
# segments: checked by the tests built for that machine, run under qemu.
FORKCHECK_PROBE=$probe "$qemu" "$build/tests/forkcheck_tests" --gtest_filter='Executable.*' \
    >"$work/elf.log" 2>&1 && echo "ok: the executable's ELF checks, by the tests built for $arch" ||
    { cat "$work/elf.log"; failed=1; }

# row NAME STDERR STATUS COMMAND...: the exact bytes on both streams, and the
# exit status. STDERR is the line without its newline, or empty.
row() {
	name=$1 want=$2 want_status=$3
	shift 3
	status=0
	"$@" >"$work/out" 2>"$work/err" </dev/null || status=$?
	if [ -n "$want" ]; then printf '%s\n' "$want"; fi >"$work/want"
	if [ ! -s "$work/out" ] && cmp -s "$work/err" "$work/want" && [ "$status" -eq "$want_status" ]; then
		echo "ok: $name"
	else
		echo "FAILED: $name: status $status (wanted $want_status); standard error:"
		cat "$work/err"
		echo "standard output:"
		cat "$work/out"
		failed=1
	fi
}
sigchld_ignored() {
	perl -e '$SIG{CHLD} = "IGNORE"; exec @ARGV or exit 127' "$@"
}
row plain "" 0 "$qemu" "$probe"
row arguments_ignored "" 0 "$qemu" "$probe" -h --version x
row sigchld_ignored "" 0 sigchld_ignored "$qemu" "$probe"
row name_without_folders "probe-name: fork failed: Resource temporarily unavailable" 1 \
    "$refused" 11 "$qemu" -0 /usr/local/libexec/health/probe-name "$probe"
row fork_eagain "forkcheck: fork failed: Resource temporarily unavailable" 1 "$refused" 11 "$qemu" "$probe"
row fork_eperm "forkcheck: fork failed: Operation not permitted" 1 "$refused" 1 "$qemu" "$probe"

# The package for that machine.
FORKCHECK_RUNNER=$qemu sh "$src/tests/package/package.sh" "$build" contents "$epoch" "$from" "$src/package/changelog" ||
    failed=1
lintian=0
if command -v lintian >/dev/null; then
	sh "$src/tests/package/package.sh" "$build" lintian || failed=1
else
	lintian=77
fi
[ "$failed" -eq 0 ] || exit 1
[ "$lintian" -eq 0 ] || skip "lintian is not installed, so the $arch package was not checked against Debian's policy (all else passed)"
