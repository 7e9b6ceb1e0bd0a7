#!/bin/sh
# The probe for another machine: built with Debian's cross compiler as the
# README says, checked as an executable, run under qemu-user through the rows
# that qemu can answer honestly, and packaged.
#   qemu.sh SOURCE TESTS FORK-REFUSED EPOCH FROM ARCH
# TESTS is this build's test program (its ELF checks read any machine's
# executable), FORK-REFUSED the helper that refuses fork-like clones on this
# machine, EPOCH and FROM the package's SOURCE_DATE_EPOCH and where it came
# from, ARCH a Debian architecture: arm64, riscv64, ppc64el or s390x.
set -eu
src=$1 tests=$2 refused=$3 epoch=$4 from=$5 arch=$6
case $arch in
arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 machine=183 ;;
riscv64) triplet=riscv64-linux-gnu qemu=qemu-riscv64 machine=243 ;;
ppc64el) triplet=powerpc64le-linux-gnu qemu=qemu-ppc64le machine=21 ;;
s390x) triplet=s390x-linux-gnu qemu=qemu-s390x machine=22 ;;
*) echo "usage: qemu.sh SOURCE TESTS FORK-REFUSED EPOCH FROM arm64|riscv64|ppc64el|s390x" >&2; exit 2 ;;
esac
skip() {
	echo "skip: $1"
	exit 77
}
command -v "$triplet-g++" >/dev/null || skip "no cross compiler for $arch (Debian: g++-$triplet)"
command -v "$qemu" >/dev/null || skip "no $qemu (Debian: qemu-user)"

echo "These rows stay x86-64-only, since under qemu they would test qemu: the system-call and"
echo "ptrace rows (they see qemu's calls), page faults, resource limits that end qemu before the"
echo "probe answers, a filter that makes fork return 0 (qemu believes it and acts as the child),"
echo "and an empty argument vector (qemu cannot hand one to its guest)."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
failed=0

# Built from copies of the tree in two folders: the same bytes.
for tree in a b/somewhat/deeper; do
	mkdir -p "$work/$tree/src"
	cp -R "$src/CMakeLists.txt" "$src/fork.cpp" "$src/forkcheck.1" "$src/LICENSE" \
	    "$src/package" "$src/lib" "$src/layout" "$src/cmake" "$work/$tree/src/"
	cmake -S "$work/$tree/src" -B "$work/$tree/build" --toolchain "$work/$tree/src/cmake/$triplet.cmake" \
	    -DBUILD_TESTING=OFF >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
	cmake --build "$work/$tree/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
done
build=$work/a/build probe=$work/a/build/forkcheck
if cmp "$probe" "$work/b/somewhat/deeper/build/forkcheck"; then
	echo "ok: the same bytes from two folders"
else
	echo "FAILED: two folders gave two executables"
	failed=1
fi

# Statically linked, no interpreter, not position-independent, stripped, no
# segment both writable and executable, read-only data out of the executable
# segments.
FORKCHECK_PROBE=$probe FORKCHECK_ELF_MACHINE=$machine "$tests" --gtest_filter='Executable.*' \
    >"$work/elf.log" 2>&1 && echo "ok: the executable's ELF checks" ||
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
row sigchld_ignored "forkcheck: wait failed: No child processes" 1 sigchld_ignored "$qemu" "$probe"
row name_without_folders "probe-name: wait failed: No child processes" 1 \
    sigchld_ignored "$qemu" -0 /usr/local/libexec/health/probe-name "$probe"
row fork_eagain "forkcheck: fork failed: Resource temporarily unavailable" 1 "$refused" 11 "$qemu" "$probe"
row fork_eperm "forkcheck: fork failed: Operation not permitted" 1 "$refused" 1 "$qemu" "$probe"

# The package for that machine.
FORKCHECK_RUNNER=$qemu sh "$src/tests/package.sh" "$build" contents "$epoch" "$from" "$src/package/changelog" ||
    failed=1
lintian=0
if command -v lintian >/dev/null; then
	sh "$src/tests/package.sh" "$build" lintian || failed=1
else
	lintian=77
fi
[ "$failed" -eq 0 ] || exit 1
[ "$lintian" -eq 0 ] || skip "lintian is not installed, so the $arch package was not checked against Debian's policy (all else passed)"
