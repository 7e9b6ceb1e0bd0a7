#!/bin/sh
# Prints the glibc that a build tree's probe holds, as Debian's Built-Using
# names it, found apart from the build's own record of it: the probe's link
# is run again with the linker tracing what it reads (and must give the same
# bytes), and the libc.a it reads is looked up: one of Debian's archive,
# unpacked for a cross build, by the changelog its package came with; any
# other in dpkg's database, by the package that holds it, or for a cross
# compiler's, by the glibc that package names.
#   linked-glibc.sh BUILD
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
link=$(sed -E "s#( -o )forkcheck( |\$)#\1$work/relinked\2#" "$build/CMakeFiles/forkcheck.dir/link.txt")
libc=$(cd "$build" && sh -c "$link -Wl,--trace" | grep -m 1 '/libc\.a$')
cmp -s "$work/relinked" "$build/forkcheck" ||
    { echo "linking again gave another probe than $build/forkcheck" >&2; exit 1; }
libc=$(realpath "$libc")
case $libc in
*/debian-glibc/root/*)
	zcat "${libc%%/debian-glibc/root/*}/debian-glibc/root/usr/share/doc/libc6-dev/changelog.Debian.gz" |
	    sed -n '1s/^glibc (\([^)]*\)).*/glibc (= \1)/p'
	;;
*)
	holder=$(dpkg-query --search "$libc" | sed 's/: .*//')
	linked=$(dpkg-query --show --showformat='${source:Package} (= ${source:Version})' "$holder")
	case $linked in
	glibc*) echo "$linked" ;;
	*) dpkg-query --show --showformat='${Built-Using}' "$holder" | grep -o 'glibc (= [^)]*)' ;;
	esac
	;;
esac
