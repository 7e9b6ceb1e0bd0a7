#!/bin/sh
# The probe with the C libraries of other Debian releases, in roots made by
# debian-root.sh and entered with a private mount namespace and pivot_root (in
# a chroot the kernel refuses user namespaces, which some rows need).
#   c-libraries.sh SOURCE BUILD TESTS bullseye
#       Debian 11, glibc 2.31, has no CMake new enough for this tree: the
#       probe is built there with the root's g++ and the flags this build
#       uses (BUILD/probe-flags.sh), and this build's tests (TESTS, the
#       host's) run on that executable, given at run time
#   c-libraries.sh SOURCE BUILD TESTS trixie
#       Debian 13, glibc 2.41: the README's build, and the tests labelled
#       unit and package, in the kept Debian 13 root (debian13_root), under
#       a layer of the test's own
set -eu
src=$(realpath "$1") build=$(realpath "$2") tests=$3 suite=$4

. "$src/tests/shared/shell.sh"
. "$src/tests/shared/debian-root.sh"
[ "$(id -u)" -eq 0 ] || skip "not root, so no debootstrap and no pivot_root"
command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"

# Runs a shell command in the root, as root, with the source at /src and
# nothing of this machine's environment. With layered=yes, the root is the
# kept one with a layer of its own over it, on a tmpfs, which takes whatever
# the command writes and goes with it.
layered=no
in_root() {
	unshare --mount --propagation private --fork -- sh -euc '
		root=$1 src=$2 layered=$4
		if [ "$layered" = yes ]; then
			mount -t tmpfs forkcheck-layer /mnt
			. "$5"
			overlay_root /mnt/root
		fi
		mount --bind "$root" "$root"
		mount -t proc proc "$root/proc"
		mount --rbind /dev "$root/dev"
		mount --rbind /sys "$root/sys"
		mount -t tmpfs tmp "$root/tmp"
		mkdir -p "$root/src" "$root/old"
		mount --bind "$src" "$root/src"
		cd "$root"
		pivot_root . old
		exec chroot . sh -euc "umount -l /old; rmdir /old; cd /
			exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 sh -euc \"\$0\"" "$3"
	' in-root "$root" "$src" "$1" "$layered" "$src/tests/shared/debian-root.sh"
}

# The probe as this build makes it, from its sources with its flags and its
# package note, but the root's compiler.
build_probe() {
	. "$build/probe-flags.sh"
	out=$root/out
	mkdir -p "$out"
	cp "$build/note/package-note.h" "$out/"
	flags=$(echo "$probe_cxxflags" | sed 's,SOURCE,/src,g')
	compile= objects=
	for source in $probe_sources; do
		object=$(basename "$source" .cpp).o
		compile="$compile
		g++ $flags -I/out -c /src/$source -o $object"
		objects="$objects $object"
	done
	in_root "cd /out$compile
		g++ $probe_ldflags$objects -o forkcheck
		getconf GNU_LIBC_VERSION | sed 's/^glibc //' >glibc-version"
	glibc=$(cat "$out/glibc-version")
}

case $suite in
bullseye)
	make_root bullseye bullseye g++
	echo "building the probe in $root with its g++"
	build_probe
	echo "probe built with glibc $glibc: $out/forkcheck"
	sh "$src/tests/shared/package-note.sh" "$out/forkcheck" \
	    "$(sed -n '1s/^forkcheck (\([^)]*\)).*/\1/p' "$src/package/changelog")" "$(dpkg --print-architecture)"
	FORKCHECK_PROBE=$out/forkcheck "$tests"
	;;
trixie)
	debian13_root
	layered=yes
	echo "building this tree in $root, under a layer of the test's own, and running its unit and package tests there"
	# The tests of the probe that the root's C library makes; the engines
	# the root holds are the vm test's, not this one's.
	in_root 'cmake -S /src -B /build -DBUILD_TESTING=ON >/dev/null && cmake --build /build -j2 >/dev/null &&
		ctest --test-dir /build -L "unit|package" --output-on-failure'
	;;
*)
	echo "usage: c-libraries.sh SOURCE BUILD TESTS bullseye|trixie" >&2
	exit 2
	;;
esac
