#!/bin/sh
# The probe with the C libraries of other Debian releases, in roots made by
# debian-root.sh and entered with a private mount namespace and pivot_root (in
# a chroot the kernel refuses user namespaces, which some rows need).
#   debian.sh SOURCE BUILD TESTS LAYOUT-TOOL bullseye test
#       Debian 11, glibc 2.31, has no CMake new enough for this tree: the
#       probe is built there with the root's g++, and this build's tests
#       (TESTS, the host's) run on that executable, given at run time, with
#       the layout check
#   debian.sh SOURCE BUILD TESTS LAYOUT-TOOL trixie test
#       Debian 13, glibc 2.41: the README's test command, in the root
#   debian.sh SOURCE BUILD TESTS LAYOUT-TOOL SUITE layout
#       writes the link layout for that root's glibc into SOURCE/layout
set -eu
src=$(realpath "$1") build=$(realpath "$2") tests=$3 layout_tool=$4 suite=$5 what=$6

. "$(dirname "$0")/debian-root.sh"
[ "$(id -u)" -eq 0 ] || skip "not root, so no debootstrap and no pivot_root"
command -v unshare >/dev/null || skip "unshare is not installed (util-linux)"

case $suite in
bullseye) packages=g++ ;;
trixie) packages=g++,cmake,make,libgtest-dev,valgrind ;;
*) echo "no such root: $suite" >&2; exit 2 ;;
esac

# Runs a shell command in the root, as root, with the source at /src and
# nothing of this machine's environment.
in_root() {
	unshare --mount --propagation private --fork -- sh -euc '
		root=$1 src=$2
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
	' in-root "$root" "$src" "$1"
}

# The probe as CMakeLists.txt builds it (the same options), with the root's
# compiler, and the same source with the default link and its link map.
build_probe() {
	in_root '
		mkdir -p /out && cd /out
		flags="-std=gnu++17 -O3 -DNDEBUG -Wall -Wextra -Wpedantic -Werror=format-security
			-fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -ffile-prefix-map=/src/="
		g++ $flags -c /src/fork.cpp -o fork.o
		version=$(getconf GNU_LIBC_VERSION | sed "s/^glibc //")
		echo "$version" >glibc-version
		layout=/src/layout/x86_64-glibc-$version.ld
		if [ -e "$layout" ]; then
			g++ -O3 fork.o -o forkcheck -static -s -Wl,-T,"$layout"
		else
			g++ -O3 fork.o -o forkcheck -static -s
		fi
		g++ -O3 fork.o -o forkcheck-default-layout -static -Wl,-Map,forkcheck-default-layout.map
	'
	out=$root/out
	glibc=$(cat "$out/glibc-version")
}

make_root "$suite" "$suite" "$packages"
case $suite/$what in
bullseye/test)
	build_probe
	echo "probe built with glibc $glibc: $out/forkcheck"
	failed=0
	FORKCHECK_PROBE=$out/forkcheck FORKCHECK_DEFAULT_LAYOUT_PROBE=$out/forkcheck-default-layout "$tests" ||
	    failed=1
	layout=$src/layout/x86_64-glibc-$glibc.ld
	if [ -e "$layout" ]; then
		"$layout_tool" --check "$glibc" "$out/forkcheck-default-layout" \
		    "$out/forkcheck-default-layout.map" "$layout" || failed=1
	else
		echo "FAILED: no link layout for glibc $glibc ($layout)"
		failed=1
	fi
	exit $failed
	;;
trixie/test)
	in_root 'cmake -S /src -B /build -DBUILD_TESTING=ON >/dev/null && cmake --build /build -j2 >/dev/null &&
		ctest --test-dir /build --output-on-failure'
	;;
bullseye/layout)
	build_probe
	"$layout_tool" "$glibc" "$out/forkcheck-default-layout" "$out/forkcheck-default-layout.map" \
	    "$src/layout/x86_64-glibc-$glibc.ld"
	;;
trixie/layout)
	in_root 'cmake -S /src -B /build -DBUILD_TESTING=OFF >/dev/null && cmake --build /build --target layout'
	;;
*)
	echo "usage: debian.sh SOURCE BUILD TESTS LAYOUT-TOOL bullseye|trixie test|layout" >&2
	exit 2
	;;
esac
