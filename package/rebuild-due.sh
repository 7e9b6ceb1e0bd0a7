#!/bin/sh
# Says whether a release needs building again for a newer C library: for
# each machine's package in RELEASE (forkcheck_VERSION_ARCH.deb), the glibc
# that its Built-Using names, which is what the probe links (the bill of
# materials names the same), against the newest that Debian's archive has
# for that machine: the source version of libc6-dev's candidate, read under
# an apt state of its own (cmake/debian-apt.sh), as the cross build takes it
# (cmake/debian-glibc.sh). One line for each machine, then one for all:
#   ARCH: rebuild due: glibc OLD, and Debian's archive has NEW
#   ARCH: current: glibc V, the newest of Debian's archive
#   ARCH: current: glibc V, newer than Debian's archive here has (OLDER)
#   ARCH: current: glibc V; Debian's archive has no C library for ARCH
#   ARCH: cannot tell: WHY
# Exits 1 where a rebuild is due for any machine; otherwise 2 where it cannot
# tell for one (the archive cannot be reached, say), and 0 where every
# machine's is current.
#   rebuild-due.sh RELEASE
set -eu
release=$1
. "$(dirname "$0")/../cmake/debian-apt.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
due= unknown=
debs=$(cd "$release" && LC_ALL=C ls | grep '^forkcheck_[^_]*_[^_]*\.deb$' || true)
if [ -z "$debs" ]; then
	echo "$release holds no package (forkcheck_VERSION_ARCH.deb)" >&2
	exit 2
fi
for deb in $debs; do
	arch=$(dpkg-deb -f "$release/$deb" Architecture)
	linked=$(dpkg-deb -f "$release/$deb" Built-Using | sed -n 's/.*glibc (= \([^)]*\)).*/\1/p')
	if [ -z "$linked" ]; then
		echo "$arch: cannot tell: $deb names no glibc in its Built-Using"
		unknown="$unknown $arch"
		continue
	fi
	debian_apt_state "$work/$arch" "$arch"
	debian_apt_update
	if [ -n "$apt_unfetched" ]; then
		echo "$arch: cannot tell: apt could not fetch $(echo $apt_unfetched)"
		unknown="$unknown $arch"
		continue
	fi
	# Built-Using names the source package's version; a binary-only rebuild
	# of libc6-dev would have a Version of its own, and the source's in
	# parentheses after Source.
	newest=$(debian_apt apt-cache show --no-all-versions libc6-dev 2>/dev/null | awk '
		/^Version: / { v = $2 }
		/^Source: .*\(/ { s = $0; sub(/.*\(/, "", s); sub(/\).*/, "", s) }
		/^$/ { exit }
		END { print s != "" ? s : v }')
	if [ -z "$newest" ]; then
		echo "$arch: current: glibc $linked; Debian's archive has no C library for $arch"
	elif dpkg --compare-versions "$linked" lt "$newest"; then
		echo "$arch: rebuild due: glibc $linked, and Debian's archive has $newest"
		due="$due $arch"
	elif dpkg --compare-versions "$linked" eq "$newest"; then
		echo "$arch: current: glibc $linked, the newest of Debian's archive"
	else
		echo "$arch: current: glibc $linked, newer than Debian's archive here has ($newest)"
	fi
	rm -rf "$work/$arch"
done
if [ -n "$due" ]; then
	echo "a rebuild is due:$due"
	exit 1
elif [ -n "$unknown" ]; then
	echo "cannot tell whether a rebuild is due:$unknown"
	exit 2
fi
echo "no rebuild is due"
