#!/bin/sh
# Packs the build tree as a user would (cpack, as the package target does) and
# checks what comes out.
#   package.sh BUILD contents EPOCH FROM CHANGELOG
#       the files, that the packed probe runs, that packing twice gives the
#       same bytes, and that every time stamp is EPOCH, the build's
#       SOURCE_DATE_EPOCH, which FROM "changelog" says was read from the
#       date of CHANGELOG's latest entry
#   package.sh BUILD lintian
#       Debian's policy checker finds no error or warning
# BUILD may be a cross build: the package is then another machine's, and the
# packed probe runs under FORKCHECK_RUNNER (qemu-aarch64, say).
set -eu
build=$1
. "$(dirname "$0")/../shared/shell.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
pack() {
	cpack --config "$build/CPackConfig.cmake" -B "$1" >"$work/cpack.log" 2>&1 ||
	    { cat "$work/cpack.log"; exit 1; }
	deb=$(echo "$1"/forkcheck_*_"$arch".deb)
}

case $2 in
lintian)
	command -v lintian >/dev/null || skip "lintian is not installed (Debian package lintian)"
	pack "$work/a"
	status=0
	findings=$(lintian --fail-on error,warning --display-level '>=info' "$deb" 2>&1) || status=$?
	# As root, lintian says that it would rather not be; that is not a finding.
	printf '%s\n' "$findings" | grep -v '^running with root privileges is not recommended!$' || true
	[ "$status" -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }
	echo "lintian: no error, no warning"
	;;
contents)
	# Twice, the second time under a umask that would close every folder
	# to others: the same bytes.
	pack "$work/a"
	first=$deb first_tarball=$(echo "$work/a"/forkcheck_*_"$arch".tar.gz)
	(umask 077 && pack "$work/b")
	deb=$(echo "$work/b"/forkcheck_*_"$arch".deb)
	cmp "$first" "$deb"
	cmp "$first_tarball" "$work/b"/forkcheck_*_"$arch".tar.gz
	echo "same bytes, under umask 022 and 077: $(sha256sum <"$deb" | cut -c1-16)"

	dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/list"
	for want in "-rwxr-xr-x root/root ./usr/bin/forkcheck" \
	    "-rw-r--r-- root/root ./usr/share/man/man1/forkcheck.1.gz" \
	    "-rw-r--r-- root/root ./usr/share/doc/forkcheck/copyright" \
	    "-rw-r--r-- root/root ./usr/share/doc/forkcheck/changelog.gz" \
	    "-rw-r--r-- root/root ./usr/share/lintian/overrides/forkcheck"; do
		grep -qxF -- "$want" "$work/list" || { echo "missing: $want"; cat "$work/list"; exit 1; }
	done
	epoch=$3 from=$4 changelog=$5
	if [ "$from" = changelog ]; then
		latest=$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)
		[ "$(date -u -d "$latest" +%s)" = "$epoch" ] ||
		    { echo "SOURCE_DATE_EPOCH is $epoch, not the latest changelog entry's date, $latest"; exit 1; }
	fi
	stamps=$(TZ=UTC dpkg-deb -c "$deb" | awk '{ print $4, $5 }' | sort -u)
	[ "$stamps" = "$(date -u -d "@$epoch" '+%Y-%m-%d %H:%M')" ] ||
	    { echo "time stamps in the package: $stamps; SOURCE_DATE_EPOCH is $epoch"; exit 1; }

	# The version is the latest changelog entry's.
	version=$(sed -n '1s/^forkcheck (\([^)]*\)).*/\1/p' "$changelog")
	fields=$(dpkg-deb -f "$deb" Package Version Architecture | tr '\n' ' ')
	[ "$fields" = "Package: forkcheck Version: $version Architecture: $arch " ] ||
	    { echo "control fields: $fields; the changelog's latest version: $version"; exit 1; }

	# The C library inside the probe is named, as the link took it.
	linked=$(sh "$(dirname "$0")/linked-glibc.sh" "$build")
	built_using=$(dpkg-deb -f "$deb" Built-Using)
	[ "$built_using" = "$linked" ] ||
	    { echo "Built-Using: $built_using; the probe links $linked"; exit 1; }

	# The tarball holds the same tree.
	dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's,^\./,,; s,/$,,' | grep -v '^$' | sort >"$work/deb-tree"
	tar -tzf "$work/a"/forkcheck_*_"$arch".tar.gz | sed 's,^[^/]*/,,; s,/$,,' | grep -v '^$' | sort >"$work/tar-tree"
	diff "$work/deb-tree" "$work/tar-tree"

	dpkg-deb -x "$deb" "$work/root"
	out=$(${FORKCHECK_RUNNER:-} "$work/root/usr/bin/forkcheck" 2>&1) && [ -z "$out" ] ||
	    { echo "the packed probe said: $out"; exit 1; }
	sh "$(dirname "$0")/../shared/package-note.sh" "$work/root/usr/bin/forkcheck" "$version" "$arch"
	licenses=$(sh "$(dirname "$0")/../shared/licenses.sh" "$(dirname "$0")/../..")
	tr -d '\n' <"$work/root/usr/share/doc/forkcheck/copyright" | grep -qF "therefore under $licenses." ||
	    { echo "the package's copyright file does not say that the executable is under $licenses"; exit 1; }
	zcat "$work/root/usr/share/man/man1/forkcheck.1.gz" | grep -q '^\.Nm forkcheck$'
	if command -v man >/dev/null; then
		man -l -P cat "$work/root/usr/share/man/man1/forkcheck.1.gz" 2>/dev/null | grep -q 'EXIT STATUS'
	else
		echo "note: no man command here, so the page was unpacked but not formatted"
	fi
	echo "the package holds the probe, which runs, and its manual page"
	;;
*)
	echo "usage: package.sh BUILD contents EPOCH FROM CHANGELOG | package.sh BUILD lintian" >&2
	exit 2
	;;
esac
