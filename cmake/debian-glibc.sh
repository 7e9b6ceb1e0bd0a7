#!/bin/sh
# The newest C library that Debian's archive has for another machine, for a
# cross build to link in place of the cross compiler's own (which is the one
# of the release's first day, and misses every fix since). It is fetched
# under an apt state of its own (debian-apt.sh), and unpacked into a folder
# of the build.
#   debian-glibc.sh DEBIAN-ARCH TRIPLET CXX DIR
# writes DIR/compile.rsp and DIR/link.rsp, the compiler's options for it (in
# the files gcc reads with @FILE), and DIR/root/built-using, the Debian
# Built-Using of what DIR/root holds. Where the archive cannot be reached, or
# has no C library for the machine, it says so and both files are empty: the
# build links the cross compiler's C library. What apt could not fetch, where
# it could not fetch every list, is in DIR/unfetched, one a line, for the
# release, which refuses such a build unless told otherwise (release.sh).
set -eu
arch=$1 triplet=$2 cxx=$3 dir=$4
mkdir -p "$dir"
state=$dir/apt
rm -f "$dir/unfetched"
cross() {
	echo "note: $*; the $arch probe links the cross compiler's own C library" \
	    "($(dpkg-query --show --showformat='${Package} ${Version}' "libc6-dev-$arch-cross" 2>/dev/null ||
	    echo "libc6-dev-$arch-cross, of a version dpkg does not know"))"
	: >"$dir/compile.rsp"
	: >"$dir/link.rsp"
	exit 0
}
command -v apt-get >/dev/null && command -v dpkg-deb >/dev/null || cross "no apt-get or dpkg-deb here to fetch Debian's C library"

. "$(dirname "$0")/debian-apt.sh"
rm -rf "$state" "$dir/root"
debian_apt_state "$state" "$arch"
mkdir "$state/debs"
debian_apt_update
[ -z "$apt_unfetched" ] || printf '%s\n' "$apt_unfetched" >"$dir/unfetched"
# A suite that could not be read (its archive down, say) leaves the newest
# version of the others: said here, as apt said it.
grep '^[WE]:' "$state/update.log" | sed 's/^/note: /' || true
# An archive without the machine (riscv64 is no release architecture of
# Debian 12) updates without error and offers nothing.
version=$(debian_apt apt-cache policy libc6-dev | sed -n 's/^ *Candidate: //p')
case $version in
'' | '(none)')
	[ -z "$apt_unfetched" ] ||
	    cross "Debian's archive cannot be reached from here (apt could not fetch $(echo $apt_unfetched))"
	cross "the Debian archives apt here is configured with have no libc6-dev for $arch" ;;
esac
# libc.a, the start files and the C library's headers (libc6-dev), the
# kernel's headers they include (linux-libc-dev), and the shared library that
# libc6-dev's own links name (libc6), though a static link reads none of it.
(cd "$state/debs" && debian_apt apt-get -qq download libc6-dev linux-libc-dev libc6) >"$state/download.log" 2>&1 ||
    { cat "$state/download.log"; echo "cannot download Debian's libc6-dev $version for $arch" >&2; exit 1; }
mkdir "$dir/root"
for deb in "$state/debs"/*.deb; do
	dpkg-deb -x "$deb" "$dir/root"
done
source=$(dpkg-deb --show --showformat='${source:Package} ${source:Version}' "$state/debs"/libc6-dev_*.deb)
echo "glibc (= ${source#glibc })" >"$dir/root/built-using"
# Only the archive's headers, before the compiler's own: gcc's include
# folder (stddef.h and the like) and then the archive's, without the cross
# tree's, which would come first otherwise. -B puts the archive's libc.a and
# start files before the cross tree's for the link.
printf '%s\n' -nostdinc -isystem "$("$cxx" -print-file-name=include)" \
    -isystem "$dir/root/usr/include/$triplet" -isystem "$dir/root/usr/include" >"$dir/compile.rsp"
printf '%s\n' "-B$dir/root/usr/lib/$triplet/" >"$dir/link.rsp"
rm -rf "$state"
echo "the $arch probe links Debian's C library $version (libc6-dev:$arch, from the archive)"
