#!/bin/sh
# The apt repository, as users add it and upgrade from it, in a Debian 12
# root and a Debian 13 root (made by debian-root.sh, kept, each under a
# layer of the test's own). The key is made with docs/apt-repository.md's
# commands; this tree's package and a newer one, from a copy whose changelog
# has a new top entry, each become a repository with package/apt-repository.sh,
# the release's own step, served over HTTP on 127.0.0.1 in the test's network
# namespace (own-namespace.sh). In each root, with the README's Install
# lines: a repository whose InRelease has one byte changed is refused and
# installs nothing; the genuine one installs forkcheck, which answers 0; the
# newer one's InRelease with one byte changed upgrades nothing; the newer
# one, with docs/apt-repository.md's upgrade command, upgrades it.
#   apt-repository.sh SOURCE BUILD
set -eu
src=$(realpath "$1") build=$(realpath "$2")
. "$src/tests/shared/shell.sh"
. "$src/tests/shared/debian-root.sh"
. "$src/tests/shared/own-namespace.sh"
[ "$(id -u)" -eq 0 ] || skip "not root, so no debootstrap and no chroot"
command -v gpg >/dev/null || skip "no gpg to make the repository's key and sign it with (Debian: gnupg)"
command -v python3 >/dev/null || skip "no python3 to serve the repository over HTTP"
# The roots, with the machine's network, before the test's own namespace
# has none; and with curl, which the README's first line runs.
make_root apt-bookworm bookworm curl
make_root apt-trixie trixie curl
own_namespace apt-repository "$@"
. "$src/tests/shared/checks.sh"
. "$src/tests/shared/readme.sh"

# apt refuses a Release dated later than its clock, and the changelog's
# latest entry may be dated later than today: both packages are dated an
# hour ago.
epoch=$(($(date +%s) - 3600))
version=$(sed -n '1s/^forkcheck (\([^)]*\)).*/\1/p' "$src/package/changelog")
newer=$(echo "$version" | awk -F. '{ print $1 "." $2 + 1 }')

# The publisher's key, made as the docs say, in a folder of its own.
mkdir "$work/key"
keygen=$(doc_block docs/apt-repository.md '^export GNUPGHOME=')
(cd "$work/key" && sh -euc "$keygen" </dev/null) >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: $keygen"; exit 1; }
echo "ok: the docs' key, made unattended"

# repository VERSION: this tree's package, or from a copy whose changelog
# has VERSION as its new top entry, in the repository $work/repo-VERSION.
repository() {
	tree=$work/tree-$1
	sh "$src/tests/shared/copy-tree.sh" "$src" "$tree"
	if [ "$1" != "$version" ]; then
		{
			printf 'forkcheck (%s) unstable; urgency=medium\n\n' "$1"
			printf '  * A newer release, that apt upgrades to.\n\n'
			sed -n '/^ -- /{p;q}' "$src/package/changelog"
			echo
			cat "$src/package/changelog"
		} >"$tree/package/changelog.new"
		mv "$tree/package/changelog.new" "$tree/package/changelog"
	fi
	(SOURCE_DATE_EPOCH=$epoch && export SOURCE_DATE_EPOCH &&
	    cmake -S "$tree" -B "$tree/build" -DBUILD_TESTING=OFF && cmake --build "$tree/build" -j2 --target package) \
	    >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: building $1's package"; exit 1; }
	mkdir "$work/repo-$1"
	cp "$tree/build"/forkcheck_"$1"_*.deb "$work/repo-$1/"
	sh "$src/package/apt-repository.sh" "$work/repo-$1" "$epoch" "$work/key/forkcheck-apt.sec"
	echo "ok: the repository of $1: $(cd "$work/repo-$1" && ls | tr '\n' ' ')"
}
repository "$version"
repository "$newer"
# tampered VERSION: that repository with one byte of InRelease changed, in
# the signed text: a digit of Packages' SHA-256.
tampered() {
	cp -r "$work/repo-$1" "$work/tampered-$1"
	line=$(grep -n '^ [0-9a-f]\{64\} [0-9]* Packages$' "$work/tampered-$1/InRelease" | cut -d: -f1)
	digit=$(sed -n "${line}s/^ \(.\).*/\1/p" "$work/tampered-$1/InRelease")
	[ "$digit" = 0 ] && other=1 || other=0
	sed -i "${line}s/^ $digit/ $other/" "$work/tampered-$1/InRelease"
	cmp -s "$work/repo-$1/InRelease" "$work/tampered-$1/InRelease" && { echo "FAILED: InRelease unchanged"; exit 1; }
	echo "tampered-$1"
}
tampered "$version" >/dev/null
tampered "$newer" >/dev/null

# The repository on show, at $url: serve NAME lays $work/NAME there.
mkdir "$work/www"
port=8080 url=http://127.0.0.1:8080
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" $port >"$work/http.log" 2>&1 &
up() {
	python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1])' "$url/" 2>/dev/null
}
poll 20 up || { cat "$work/http.log"; echo "FAILED: no HTTP server on $url"; exit 1; }
serve() {
	find "$work/www" -mindepth 1 -delete
	cp "$work/$1"/* "$work/www/"
}

install=$(readme_block '^curl .*/forkcheck-archive-keyring\.gpg$' | sed "s|RELEASES|$url|g")
upgrade=$(doc_block docs/apt-repository.md '^apt-get update && apt-get upgrade$')
# in_root COMMAND: the shell command in the root, as root, with nothing of
# this machine's environment; what apt asks, answered yes.
in_root() {
	yes | chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 sh -c "$1"
}
installed() {
	in_root "dpkg-query -W -f '\${Version}\n' forkcheck"
}
# apt_says STATUS LINE COMMAND: the shell command in the root ends with
# STATUS and prints LINE, a whole line of apt's, among others.
apt_says() {
	status=0
	in_root "$3" >"$work/apt.log" 2>&1 || status=$?
	if [ "$status" = "$1" ] && grep -qxF "$2" "$work/apt.log"; then
		echo "ok: $suite: status $status and \"$2\": $3"
	else
		cat "$work/apt.log"
		echo "FAILED: $suite: status $status, expected $1 and the line \"$2\": $3"
		failed=1
	fi
}

for suite in bookworm trixie; do
	echo "== Debian $suite"
	root=$build/debian/apt-$suite
	overlay_root "$work/$suite"
	mount -t proc proc "$root/proc"
	# The root's own archive is not reachable from here, and not asked.
	rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*

	serve "tampered-$version"
	apt_says 100 "E: The repository '$url ./ InRelease' is not signed." "$install"
	expect "dpkg-query: no packages found matching forkcheck" 1 installed

	serve "repo-$version"
	succeeds in_root "$install"
	expect "$version" 0 installed
	expect "" 0 in_root forkcheck

	serve "tampered-$newer"
	apt_says 0 "W: Some index files failed to download. They have been ignored, or old ones used instead." "$upgrade"
	expect "$version" 0 installed

	serve "repo-$newer"
	succeeds in_root "$upgrade"
	expect "$newer" 0 installed
	expect "" 0 in_root forkcheck
	expect "forkcheck ($newer) unstable; urgency=medium" 0 in_root 'zcat /usr/share/doc/forkcheck/changelog.gz | head -n 1'
done
exit $failed
