#!/bin/sh
# The release as a user downloads it: made with docs/release.md's command from a
# copy of the tree, signed with a key made here; every file checks against
# SHA256SUMS and the signature against the key, and neither survives one
# changed byte; each machine's bill of materials follows the rules of SPDX
# 2.3 that spdx-rules.py checks, names the glibc that its link took and its
# package's Built-Using names, the probe that its package and image hold,
# who supplied each part and the source revision, with purls of the deb
# type and a namespace of its own content; package/rebuild-due.sh finds
# every other machine's C library current; the OCI archive's index and
# every manifest say where the image comes from, and each machine's image
# archive holds the same config as the OCI archive holds for that machine;
# a cross build that links the cross compiler's own C library says that one;
# the same tree released again in another folder, under umask 077, gives
# the same SHA256SUMS; one file checks alone; the folder is an apt
# repository whose Packages names every package, whose Release names
# Packages, and whose InRelease checks against the key it holds, and not
# with one byte changed; and a release whose signing fails leaves none.
#   release-check.sh SOURCE
set -eu
src=$1
. "$src/tests/shared/shell.sh"
command -v signify-openbsd >/dev/null || skip "no signify to sign the release with (Debian: signify-openbsd)"
command -v python3 >/dev/null || skip "no python3, which checks the bills of materials (Debian: python3)"
command -v git >/dev/null || skip "no git, whose commit the release names as its source revision"
need_cross_compilers "$src" "which the release needs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
. "$src/tests/shared/checks.sh"
refuses() {
	if "$@" >"$work/log" 2>&1; then
		echo "FAILED: passed after a byte was changed: $*"
		failed=1
	else
		echo "ok: refused after a byte was changed: $*"
	fi
}

. "$src/tests/shared/readme.sh"
# docs/release.md's key, with no passphrase: the release signs with it here,
# where nobody types one.
keygen=$(doc_block docs/release.md '^signify-openbsd -G ')
(cd "$work" && sh -c "$keygen" </dev/null) || { echo "FAILED: $keygen"; exit 1; }
# The apt repository's key, as docs/apt-repository.md makes it, for both
# releases: its public half is in SHA256SUMS.
apt_keygen=$(doc_block docs/apt-repository.md '^export GNUPGHOME=')
(cd "$work" && sh -euc "$apt_keygen" </dev/null) >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: $apt_keygen"; exit 1; }
command=$(doc_block docs/release.md '^cmake -S \. -B build .*--target release$')
for tree in a b/somewhat/deeper; do
	sh "$src/tests/shared/copy-tree.sh" "$src" "$work/$tree"
	# Each copy a git checkout of the same commit, for the source revision
	# that the release names: the same files, author and dates.
	git -C "$work/$tree" init -q
	git -C "$work/$tree" add -A
	GIT_AUTHOR_DATE=2000-01-01T00:00:00Z GIT_COMMITTER_DATE=2000-01-01T00:00:00Z git -C "$work/$tree" -c user.name=forkcheck \
	    -c user.email=forkcheck@example.org commit -q -m "the tree under test"
	# Its command, the first time with the key, the second under
	# a umask that would close every folder to others.
	[ "$tree" = a ] && key="-DFORKCHECK_SIGNIFY_KEY=$work/forkcheck.sec" mask=022 || key= mask=077
	key="$key -DFORKCHECK_APT_KEY=$work/forkcheck-apt.sec"
	(umask $mask && cd "$work/$tree" && sh -c "$(echo "$command" | sed "s|-B build |-B build $key |")") \
	    >"$work/build.log" 2>&1 || { cat "$work/build.log"; echo "FAILED: $command"; exit 1; }
	grep -v '^\[\|^--\|^Built target\|^CPack' "$work/build.log" | sed 's/^/  /'
done
release=$work/a/build/release
if cmp -s "$release/SHA256SUMS" "$work/b/somewhat/deeper/build/release/SHA256SUMS"; then
	echo "ok: two releases of one tree, from two folders, the second under umask 077, have the same SHA256SUMS"
else
	echo "FAILED: two releases of one tree differ:"
	diff "$release/SHA256SUMS" "$work/b/somewhat/deeper/build/release/SHA256SUMS" || true
	failed=1
fi

# Every file is in SHA256SUMS, and checks; one changed byte does not.
listed=$(sed -n 's/^SHA256 (\(.*\)) = .*/\1/p' "$release/SHA256SUMS" | sort)
present=$(cd "$release" && ls | grep -v '^SHA256SUMS' | grep -vx InRelease | sort)
[ "$listed" = "$present" ] && echo "ok: SHA256SUMS lists every file of the release" ||
    { echo "FAILED: SHA256SUMS lists [$listed], the release holds [$present]"; failed=1; }
# checks_hold FOLDER COMMANDS FILE: in FOLDER, each of the commands (one a
# line) passes, and each refuses FILE with one byte changed; FILE is then as
# the release has it again.
checks_hold() {
	printf '%s\n' "$2" >"$work/commands"
	while read -r line; do
		succeeds sh -c "cd '$1' && $line"
	done <"$work/commands"
	printf '\001' | dd of="$1/$3" bs=1 seek=100 conv=notrunc 2>/dev/null
	cmp -s "$release/$3" "$1/$3" && printf '\002' | dd of="$1/$3" bs=1 seek=100 conv=notrunc 2>/dev/null
	while read -r line; do
		refuses sh -c "cd '$1' && $line"
	done <"$work/commands"
	cp "$release/$3" "$1/$3"
}
# docs/release.md's checks, as whoever downloads the release runs them: each
# passes, and each refuses one changed byte of a file, or of the list that
# was signed (inside the signature: signify -e).
verify=$(doc_block docs/release.md '^sha256sum -c SHA256SUMS$')
cp -r "$release" "$work/download"
cp "$work/forkcheck.pub" "$work/download/forkcheck.pub"
checks_hold "$work/download" "$verify" "$(cd "$work/download" && ls *.deb | head -n 1)"
digit=$(sed -n '3s/.*) = \(.\).*/\1/p' "$work/download/SHA256SUMS.sig")
[ "$digit" = 0 ] && other=1 || other=0
sed -i "3s/) = $digit/) = $other/" "$work/download/SHA256SUMS.sig"
refuses sh -c "cd '$work/download' && $(printf '%s\n' "$verify" | grep signify)"

# Whoever downloaded one file checks it alone, with its commands: in
# a folder with that file, the two lists and the key, each passes, and each
# refuses one changed byte of the file.
partial=$(doc_block docs/release.md '^sha256sum -c --ignore-missing SHA256SUMS$')
one=$(printf '%s\n' "$partial" | sed -n 's/^signify-openbsd -C .* //p')
if [ -z "$one" ] || [ ! -f "$release/$one" ]; then
	echo "FAILED: docs/release.md checks no one file of the release [$one] with --ignore-missing and signify"
	failed=1
else
	mkdir "$work/one"
	cp "$release/$one" "$release/SHA256SUMS" "$release/SHA256SUMS.sig" "$work/forkcheck.pub" "$work/one/"
	checks_hold "$work/one" "$partial" "$one"
fi

# Each machine's bill of materials against its package, its image, and the
# C library that its link took (linked-glibc.sh).
# sbom FILE: "PROBE-SHA256 GLIBC-VERSION STATIC-LINKS..." read with CMake's
# JSON reader, as a user's tool would read it: by the fields, in any order.
cat >"$work/sbom.cmake" <<'EOT'
cmake_policy(VERSION 3.20)
file(READ ${FILE} d)
string(JSON n LENGTH "${d}" packages)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
	string(JSON id GET "${d}" packages ${i} SPDXID)
	string(JSON name GET "${d}" packages ${i} name)
	if(id STREQUAL "SPDXRef-forkcheck")
		string(JSON probe GET "${d}" packages ${i} checksums 0 checksumValue)
	elseif(name STREQUAL "glibc")
		string(JSON glibc GET "${d}" packages ${i} versionInfo)
	endif()
endforeach()
set(links "")
string(JSON n LENGTH "${d}" relationships)
math(EXPR last "${n} - 1")
foreach(i RANGE ${last})
	string(JSON type GET "${d}" relationships ${i} relationshipType)
	if(type STREQUAL "STATIC_LINK")
		string(JSON to GET "${d}" relationships ${i} relatedSpdxElement)
		list(APPEND links ${to})
	endif()
endforeach()
list(SORT links)
string(JOIN " " links ${links})
execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${probe} ${glibc} ${links}")
EOT
for sbom in "$release"/*.spdx.json; do
	arch=$(basename "$sbom" .spdx.json | sed 's/^forkcheck_[^_]*_//')
	base=${sbom%.spdx.json}
	rm -rf "$work/deb" "$work/image" && mkdir "$work/deb" "$work/image"
	dpkg-deb -x "$base.deb" "$work/deb"
	tar -xmf "$base.image.tar" -C "$work/image"
	layer=$(sed 's/.*"Layers":\["\([^"]*\)".*/\1/' "$work/image/manifest.json")
	tar -xmf "$work/image/$layer" -C "$work/image" forkcheck
	set -- $(cmake -DFILE="$sbom" -P "$work/sbom.cmake")
	probe=$1 glibc=$2
	shift 2
	links="$*"
	in_deb=$(sha256sum <"$work/deb/usr/bin/forkcheck" | cut -d' ' -f1)
	in_image=$(sha256sum <"$work/image/forkcheck" | cut -d' ' -f1)
	built_using=$(dpkg-deb -f "$base.deb" Built-Using)
	tree=$work/a/build/cross/$arch
	[ -d "$tree" ] || tree=$work/a/build
	linked=$(sh "$src/tests/package/linked-glibc.sh" "$tree")
	if [ "$probe" = "$in_deb" ] && [ "$probe" = "$in_image" ] && [ "$built_using" = "glibc (= $glibc)" ] &&
	    [ "$built_using" = "$linked" ] && [ "$links" = "SPDXRef-gcc-runtime SPDXRef-glibc" ]; then
		echo "ok: $arch: the bill of materials names the probe of the package and the image, and $built_using"
	else
		echo "FAILED: $arch: bill of materials: probe $probe, glibc $glibc, static links [$links];" \
		    "package: probe $in_deb, Built-Using $built_using; image: probe $in_image; the link took $linked"
		failed=1
	fi
done

# package/rebuild-due.sh on the release just made: each other machine's
# probe links the newest C library of Debian's archive, fetched for it, or
# the cross compiler's where the archive has none for it. This machine's
# links the C library installed here, which may be older than the archive's.
this_arch=$(dpkg --print-architecture)
want=
for deb in $(cd "$release" && LC_ALL=C ls *.deb); do
	arch=$(dpkg-deb -f "$release/$deb" Architecture)
	[ "$arch" != "$this_arch" ] || continue
	linked=$(dpkg-deb -f "$release/$deb" Built-Using | sed 's/^glibc (= \(.*\))$/\1/')
	if [ -d "$work/a/build/cross/$arch/debian-glibc/root" ]; then
		want="$want
$arch: current: glibc $linked, the newest of Debian's archive"
	else
		want="$want
$arch: current: glibc $linked; Debian's archive has no C library for $arch"
	fi
done
sh "$src/package/rebuild-due.sh" "$release" >"$work/due" 2>&1 || true
expect "${want#?}" 0 sh -c "grep -v -e '^$this_arch: ' -e '^a rebuild is due: $this_arch\$' -e '^no rebuild is due\$' '$work/due'"

# Each bill of materials against SPDX 2.3's rules, and what it says of
# where each part comes from: the supplier of each, the document's author,
# the time (SOURCE_DATE_EPOCH, the changelog's date unless set), purls of the
# deb type with the Debian release of the build, the commit of the copy the
# release was made from, and a namespace that ends in the SHA-256 of the
# document with that hash cut out.
succeeds python3 "$src/tests/package/spdx-rules.py" "$release"/*.spdx.json
version=$(sed -n '1s/^forkcheck (\([^)]*\)).*/\1/p' "$src/package/changelog")
contact=$(sed -n 's/^Upstream-Contact: \(.*\) <\(.*\)>$/\1 (\2)/p' "$src/package/copyright.in")
source_url=$(sed -n 's/^Source: //p' "$src/package/copyright.in")
distro=$(. /etc/os-release && echo "$ID-${VERSION_ID:-$VERSION_CODENAME}")
commit=$(git -C "$work/a" rev-parse HEAD)
epoch=${SOURCE_DATE_EPOCH:-$(date -d "$(sed -n 's/^ -- .*>  //p' "$src/package/changelog" | head -n 1)" +%s)}
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
# where_from FILE: what a bill of materials says of where its parts come
# from, and whether its namespace is the hash of its content.
where_from() {
	python3 -c '
import hashlib, json, sys
raw = open(sys.argv[1], "rb").read()
d = json.loads(raw)
namespace = d["documentNamespace"]
cut = namespace[:-64]
own = hashlib.sha256(raw.replace(namespace.encode(), cut.encode())).hexdigest() == namespace[-64:]
print("namespace:", "the document\x27s own" if own else "not the hash of the document: " + namespace)
print("creators:", ", ".join(d["creationInfo"]["creators"]))
print("created:", d["creationInfo"]["created"])
for p in d["packages"]:
	print(p["SPDXID"] + ":", p.get("supplier", "no supplier") + ";", " ".join(r["referenceLocator"] for r in p["externalRefs"]))
print("downloadLocation:", d["packages"][0]["downloadLocation"])
print("sourceInfo:", d["packages"][0]["sourceInfo"])' "$1"
}
# purl NAME (= VERSION): Debian's source package, as the deb type names it.
purl() {
	echo "pkg:deb/debian/$1@$(echo "$3" | sed 's/)$//; s/+/%2B/g')?arch=source&distro=$distro"
}
for sbom in "$release"/*.spdx.json; do
	arch=$(basename "$sbom" .spdx.json | sed 's/^forkcheck_[^_]*_//')
	tree=$work/a/build/cross/$arch
	[ -d "$tree" ] || tree=$work/a/build
	expect "namespace: the document's own
creators: Organization: $contact, Tool: forkcheck-release-$version
created: $created
SPDXRef-forkcheck: Organization: $contact; pkg:deb/forkcheck/forkcheck@$version?arch=$arch&distro=$distro
SPDXRef-glibc: Organization: Debian; $(purl $(cat "$tree/linked/glibc"))
SPDXRef-gcc-runtime: Organization: Debian; $(purl $(cat "$tree/linked/gcc"))
downloadLocation: git+$source_url@$commit
sourceInfo: built from git commit $commit of $source_url" 0 where_from "$sbom"
done

# The OCI archive's index, and the manifest of each machine's image, say
# what it is and where it comes from, with the annotations that have a true
# value (no url, no documentation: forkcheck has no page for either); each
# machine's image archive holds the config and the layer that the OCI
# archive holds for its machine, the same bytes (docker save's form keeps
# no manifest, so the config alone carries them there, as labels).
licenses=$(sh "$src/tests/shared/licenses.sh" "$src")
description=$(sed -n 's/^\.Nd //p' "$src/forkcheck.1")
vendor=$(sed -n 's/^Upstream-Contact: \(.*\) <.*>$/\1/p' "$src/package/copyright.in")
mkdir "$work/oci"
tar -xf "$release/forkcheck_$version.oci.tar" -C "$work/oci"
# annotations FILE: an index's or a manifest's, or a config's labels, one a line.
annotations() {
	python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
for k, v in sorted(d.get("annotations", d.get("config", {}).get("Labels", {})).items()):
	print(k + "=" + v)' "$1"
}
said="org.opencontainers.image.created=$created
org.opencontainers.image.description=$description
org.opencontainers.image.licenses=$licenses
org.opencontainers.image.revision=$commit
org.opencontainers.image.source=$source_url
org.opencontainers.image.title=forkcheck
org.opencontainers.image.vendor=$vendor
org.opencontainers.image.version=$version"
# digests FILE: the digests of the blobs that an index or a manifest names,
# in its order (a manifest's: the config's, then the layer's).
digests() {
	grep -o '"digest":"sha256:[0-9a-f]*"' "$1" | cut -d: -f3 | tr -d '"'
}
blobs=$work/oci/blobs/sha256
index=$(digests "$work/oci/index.json")
expect "$said" 0 annotations "$work/oci/index.json"
expect "$said" 0 annotations "$blobs/$index"
manifests=$(digests "$blobs/$index")
[ "$(echo "$manifests" | wc -l)" = "$(grep -c '^[^#]' "$src/cmake/machines.txt")" ] ||
    { echo "FAILED: the OCI archive's index holds [$manifests], not one image for each machine"; failed=1; }
for manifest in $manifests; do
	expect "$said" 0 annotations "$blobs/$manifest"
	config=$(digests "$blobs/$manifest" | sed -n 1p) layer=$(digests "$blobs/$manifest" | sed -n 2p)
	expect "$said" 0 annotations "$blobs/$config"
	arch=$(sed 's/.*"architecture":"\([^"]*\)".*/\1/' "$blobs/$config")
	deb=
	for processor in $(machine_processors "$src/cmake/machines.txt"); do
		machine_row "$src/cmake/machines.txt" "$processor" machine
		[ "${machine_oci_platform%%/*}" != "$arch" ] || deb=$machine_debian_arch
	done
	rm -rf "$work/image" && mkdir "$work/image"
	tar -xf "$release/forkcheck_${version}_$deb.image.tar" -C "$work/image"
	expect "[{\"Config\":\"blobs/sha256/$config\",\"RepoTags\":[\"docker.io/library/forkcheck:$version\"],\"Layers\":[\"blobs/sha256/$layer\"]}]" \
	    0 cat "$work/image/manifest.json"
	for blob in $(ls "$work/image/blobs/sha256"); do
		cmp -s "$work/image/blobs/sha256/$blob" "$blobs/$blob" &&
		    echo "ok: $deb: the image archive's $blob is the OCI archive's" ||
		    { echo "FAILED: $deb: the image archive's $blob is not the OCI archive's"; failed=1; }
	done
done

# A cross build without Debian's archive links the cross compiler's own C
# library, and says so: the glibc that the cross package names, and another
# probe than the release's.
processor=$(machine_processors "$src/cmake/machines.txt" "$(uname -m)" | head -n 1)
machine_row "$src/cmake/machines.txt" "$processor" machine
triplet=$machine_triplet arch=$machine_debian_arch
cmake -S "$work/a" -B "$work/cross" --toolchain "$work/a/cmake/$triplet.cmake" -DBUILD_TESTING=OFF \
    -DFORKCHECK_DEBIAN_GLIBC=OFF >/dev/null
cmake --build "$work/cross" --target package >/dev/null
cross=$(sh "$src/tests/package/linked-glibc.sh" "$work/cross")
case $(realpath "$(grep -m 1 '/libc\.a(' "$work/cross/linked/forkcheck.map" | sed 's/(.*//')") in
*/debian-glibc/*) echo "FAILED: $arch with -DFORKCHECK_DEBIAN_GLIBC=OFF linked the archive's C library"; failed=1 ;;
esac
[ "$(dpkg-deb -f "$work/cross"/forkcheck_*_"$arch".deb Built-Using)" = "$cross" ] &&
    echo "ok: $arch linked with the cross compiler's C library: Built-Using: $cross" ||
    { echo "FAILED: $arch linked with the cross compiler's C library; Built-Using: $(dpkg-deb -f "$work/cross"/*.deb Built-Using), not $cross"; failed=1; }
release_glibc=$(dpkg-deb -f "$release"/forkcheck_*_"$arch".deb Built-Using)
if [ "$release_glibc" != "$cross" ]; then
	cmp -s "$work/cross/forkcheck" "$work/a/build/cross/$arch/forkcheck" &&
	    { echo "FAILED: $arch: the probes with $cross and with $release_glibc are the same bytes"; failed=1; } ||
	    echo "ok: $arch: the probes with $cross and with $release_glibc differ"
fi

# The release folder as an apt repository: Packages names every package
# with its size and SHA-256, Release names Packages and Packages.gz with
# theirs, with every machine and the release's date, and InRelease is
# Release, signed with the key whose public half is beside it; gpgv refuses
# it with one byte changed.
packages() {
	for deb in $(cd "$release" && ls *.deb); do
		echo "$(dpkg-deb -f "$release/$deb" Package) $(dpkg-deb -f "$release/$deb" Version) $deb" \
		    "$(wc -c <"$release/$deb") $(sha256sum <"$release/$deb" | cut -d' ' -f1)"
	done
}
listed() {
	awk '/^Package: / { p = $2 } /^Version: / { v = $2 } /^Filename: / { f = $2 } /^Size: / { n = $2 }
	    /^SHA256: / { print p, v, f, n, $2 }' "$release/Packages"
}
expect "$(packages)" 0 listed
expect "" 0 sh -c "gzip -dc '$release/Packages.gz' | cmp - '$release/Packages'"
archs=$(for processor in $(machine_processors "$src/cmake/machines.txt"); do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	echo "$machine_debian_arch"
done | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
expect "Origin: forkcheck
Label: forkcheck
Architectures: $archs
Date: $(LC_ALL=C date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')
SHA256:
 $(sha256sum <"$release/Packages" | cut -d' ' -f1) $(wc -c <"$release/Packages") Packages
 $(sha256sum <"$release/Packages.gz" | cut -d' ' -f1) $(wc -c <"$release/Packages.gz") Packages.gz" 0 cat "$release/Release"
succeeds gpgv --keyring "$release/forkcheck-archive-keyring.gpg" --output "$work/signed" "$release/InRelease"
expect "" 0 cmp "$work/signed" "$release/Release"
cp "$release/InRelease" "$work/InRelease"
sed -i 's/^Label: forkcheck$/Label: forkchecK/' "$work/InRelease"
refuses gpgv --keyring "$release/forkcheck-archive-keyring.gpg" "$work/InRelease"

# A release whose signing fails, here with a key that is no key, leaves no
# folder that looks like a release, and says so.
echo "no key" >"$work/bad.sec"
if (cd "$work/a" && cmake -S . -B build -DFORKCHECK_SIGNIFY_KEY="$work/bad.sec" >/dev/null &&
    cmake --build build --target release) >"$work/bad.log" 2>&1; then
	echo "FAILED: a release signed with a key that is no key passed"
	failed=1
elif [ -e "$work/a/build/release" ] || [ -e "$work/a/build/release.partial" ]; then
	echo "FAILED: a release whose signing failed left $(ls -d "$work/a/build/release"*)"
	failed=1
elif grep -q 'no release was written' "$work/bad.log"; then
	echo "ok: a release whose signing failed left no release, and said so"
else
	cat "$work/bad.log"
	echo "FAILED: a release whose signing failed did not say that it wrote none"
	failed=1
fi
exit $failed
