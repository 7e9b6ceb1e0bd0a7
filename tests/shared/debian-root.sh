# Shared by the tests that use roots of other Debian releases: made with
# debootstrap from Debian's archive (see mirror), and kept in the build
# folder so that the next run reuses them.
#   . debian-root.sh; make_root NAME RELEASE PACKAGES
# sets root to BUILD/debian/NAME, a root of RELEASE (minbase) holding the
# packages (comma-separated). Needs build set; skips where debootstrap
# cannot run or the archive cannot be reached.

# FORKCHECK_DEBIAN_MIRROR where it is set, else the first Debian archive that
# apt here is configured with.
mirror() {
	if [ -n "${FORKCHECK_DEBIAN_MIRROR:-}" ]; then
		echo "$FORKCHECK_DEBIAN_MIRROR"
		return
	fi
	uri=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null |
	    grep -m 1 '/debian/*$' || true)
	[ -n "$uri" ] || uri=$(sed -n 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\/debian\/*\) .*/\2/p' \
	    /etc/apt/sources.list 2>/dev/null | head -n 1)
	echo "${uri:-http://deb.debian.org/debian}"
}

# The one Debian 13 root the tests keep, with what each of them needs: the
# debian test builds and tests this tree in it (g++, cmake, make,
# libgtest-dev, and libdw, with which systemd-analyze reads the package note);
# the engine test boots it with systemd-nspawn (systemd); the
# vm test boots it as a machine of its own, with its kernel and what a user
# of Debian 13 installs for podman and Docker, with what apt would add on its
# own (debootstrap adds no recommended package): passt, podman's network for
# users; catatonit, with which podman kube play builds its pods' pause
# image; nftables and aardvark-dns, with which netavark makes the pods'
# network; and docker-cli, which docker.io recommends. No test writes into
# it: each lays its own files over it (overlay_root).
debian13_packages=g++,cmake,make,libgtest-dev,libdw1t64,systemd,systemd-sysv,dbus,dbus-user-session,linux-image-amd64,podman,crun,uidmap,passt,catatonit,nftables,aardvark-dns,docker.io,docker-cli
debian13_root() {
	make_root trixie trixie "$debian13_packages"
}

# overlay_root DIR: in a mount namespace of the caller's own, the kept root
# at DIR with an empty layer over it, on a tmpfs that goes with the
# namespace, so that whatever the test writes there leaves the kept root as
# it was; sets root to DIR.
overlay_root() {
	mkdir -p "$1.layer" "$1"
	mount -t tmpfs forkcheck-layer "$1.layer"
	mkdir "$1.layer/upper" "$1.layer/work"
	mount -t overlay -o "lowerdir=$root,upperdir=$1.layer/upper,workdir=$1.layer/work" forkcheck "$1"
	root=$1
}

# Made once, whole or not at all: an interrupted debootstrap leaves nothing
# that a later run would take for a root. A root made with other packages
# than these is made again.
make_root() {
	root=$build/debian/$1
	[ "$(cat "$root.packages" 2>/dev/null)" = "$3" ] && return
	[ "$(id -u)" -eq 0 ] || skip "not root, so no debootstrap"
	command -v debootstrap >/dev/null || skip "debootstrap is not installed (Debian: debootstrap)"
	rm -rf "$root"
	partial=$root.partial
	rm -rf "$partial"
	mkdir -p "$(dirname "$root")"
	trap 'rm -rf "$partial"' EXIT
	trap 'exit 143' INT TERM
	echo "making $root with debootstrap from $(mirror): $2 with $3"
	if ! debootstrap --variant=minbase --include="$3" "$2" "$partial" "$(mirror)" \
	    >"$root.log" 2>&1; then
		tail -n 5 "$root.log"
		if grep -q -e 'Failed getting release file' -e 'Temporary failure resolving' \
		    -e "Couldn't download" -e 'Could not resolve' "$root.log"; then
			skip "Debian's archive cannot be reached from here ($(mirror))"
		fi
		echo "debootstrap of $2 failed; its log: $root.log"
		exit 1
	fi
	mv "$partial" "$root"
	echo "$3" >"$root.packages"
	echo "made $root"
	trap - EXIT
}
