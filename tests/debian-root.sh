# Shared by the tests that use roots of other Debian releases: made with
# debootstrap from Debian's archive (see mirror), and kept in the build
# folder so that the next run reuses them.
#   . debian-root.sh; make_root NAME RELEASE PACKAGES
# sets root to BUILD/debian/NAME, a root of RELEASE (minbase) holding the
# packages (comma-separated). Needs build set; skips (77) where debootstrap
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
	trap - EXIT
}
