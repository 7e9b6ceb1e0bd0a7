#!/bin/sh
# package/rebuild-due.sh on releases made here, of packages that name a
# glibc in their Built-Using and nothing else: one whose amd64 package links
# an older glibc than Debian's archive has (Debian 10's) and whose other
# machines link the archive's newest, which says a rebuild is due for amd64
# and exits 1; one whose every machine links the newest (the cross
# compiler's, where the archive has none for it), which exits 0; and the
# second where the archive cannot be reached (FORKCHECK_DEBIAN_SOURCES
# pointed at a closed port of 127.0.0.1), which cannot tell and exits 2.
# The newest is read here as the cross build reads it: apt-cache policy's
# candidate of libc6-dev.
#   rebuild-due.sh SOURCE
set -eu
src=$1
. "$src/tests/shared/shell.sh"
command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null ||
    skip "no apt-get or dpkg-deb, with which the check reads Debian's archive and the packages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
. "$src/tests/shared/checks.sh"
. "$src/cmake/debian-apt.sh"
. "$src/cmake/machines.sh"
old=2.28-10

# newest ARCH: the archive's libc6-dev, or the cross compiler's glibc where
# the archive has none for ARCH; what the check should say of it.
archs= current= said_current=
for processor in $(machine_processors "$src/cmake/machines.txt"); do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	arch=$machine_debian_arch
	debian_apt_state "$work/apt-$arch" "$arch"
	debian_apt_update
	[ -z "$apt_unfetched" ] || skip "Debian's archive cannot be reached from here (apt could not fetch $(echo $apt_unfetched))"
	newest=$(debian_apt apt-cache policy libc6-dev | sed -n 's/^ *Candidate: //p')
	case $newest in
	'' | '(none)')
		newest=$(dpkg-query --show --showformat='${Built-Using}' "libc6-dev-$arch-cross" 2>/dev/null |
		    sed -n 's/.*glibc (= \([^)]*\)).*/\1/p')
		[ -n "$newest" ] || skip "Debian's archive has no C library for $arch, and there is no libc6-dev-$arch-cross"
		line="$arch: current: glibc $newest; Debian's archive has no C library for $arch" ;;
	*)
		line="$arch: current: glibc $newest, the newest of Debian's archive" ;;
	esac
	archs="$archs $arch"
	eval "newest_$arch=\$newest line_$arch=\$line"
done
dpkg --compare-versions "$old" lt "$newest_amd64" ||
    skip "Debian's archive has glibc $newest_amd64 for amd64, not newer than $old"

# deb FOLDER ARCH GLIBC: a package of forkcheck for ARCH, with the Built-Using
# of a probe that links GLIBC.
deb() {
	rm -rf "$work/tree" && mkdir -p "$work/tree/DEBIAN" "$1"
	printf '%s\n' "Package: forkcheck" "Version: 1.4" "Architecture: $2" "Maintainer: forkcheck <forkcheck@example.org>" \
	    "Description: a process-creation probe" "Built-Using: glibc (= $3)" >"$work/tree/DEBIAN/control"
	dpkg-deb --root-owner-group --build "$work/tree" "$1/forkcheck_1.4_$2.deb" >/dev/null
}
sorted=$(printf '%s\n' $archs | LC_ALL=C sort)
due= current=
for arch in $sorted; do
	eval "newest=\$newest_$arch line=\$line_$arch"
	deb "$work/current" "$arch" "$newest"
	current="$current
$line"
	if [ "$arch" = amd64 ]; then
		deb "$work/due" "$arch" "$old"
		line="amd64: rebuild due: glibc $old, and Debian's archive has $newest_amd64"
	else
		deb "$work/due" "$arch" "$newest"
	fi
	due="$due
$line"
done
expect "${due#?}
a rebuild is due: amd64" 1 sh "$src/package/rebuild-due.sh" "$work/due"
expect "${current#?}
no rebuild is due" 0 sh "$src/package/rebuild-due.sh" "$work/current"

mirror=http://127.0.0.1:9/debian
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$mirror" "$suite" >"$work/unreachable.sources"
unreachable=
for arch in $sorted; do
	unreachable="$unreachable
$arch: cannot tell: apt could not fetch $mirror/dists/$suite/InRelease"
done
expect "${unreachable#?}
cannot tell whether a rebuild is due:$(echo $sorted | sed 's/^/ /')" 2 \
    env FORKCHECK_DEBIAN_SOURCES="$work/unreachable.sources" sh "$src/package/rebuild-due.sh" "$work/current"
exit $failed
