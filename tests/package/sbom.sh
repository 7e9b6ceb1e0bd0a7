#!/bin/sh
# The bill of materials of this tree's probe, as sbom.cmake writes it for a
# source that is no git checkout, follows the rules of SPDX 2.3 that
# spdx-rules.py checks, and that checker refuses each of a few broken
# copies of it, saying what is wrong; the source revision is a git
# checkout's commit, marked -dirty when a tracked file was changed, and none
# for a folder that is not the top of a checkout.
#   sbom.sh SOURCE BUILD
set -eu
src=$1 build=$2
. "$src/tests/shared/shell.sh"
command -v python3 >/dev/null || skip "no python3, which checks the bills of materials (Debian: python3)"
command -v git >/dev/null || skip "no git, whose commit the source revision is"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
. "$src/tests/shared/checks.sh"

# The source revision: none in a copy, the commit once it is one, -dirty
# once a tracked file changes, and none in a folder below the checkout.
sh "$src/tests/shared/copy-tree.sh" "$src" "$work/tree"
expect "" 0 sh "$src/package/source-revision.sh" "$work/tree"
git -C "$work/tree" init -q
git -C "$work/tree" add -A
git -C "$work/tree" -c user.name=forkcheck -c user.email=forkcheck@example.org commit -q -m tree
commit=$(git -C "$work/tree" rev-parse HEAD)
expect "$commit" 0 sh "$src/package/source-revision.sh" "$work/tree"
echo >>"$work/tree/README.md"
expect "$commit-dirty" 0 sh "$src/package/source-revision.sh" "$work/tree"
expect "" 0 sh "$src/package/source-revision.sh" "$work/tree/package"

# The document of a release made from a copy that is no git checkout.
sbom() {
	cmake -DPROBE="$build/forkcheck" -DVERSION=1.3 -DARCH=amd64 -DDISTRO=debian-12 \
	    -DGLIBC="$build/linked/glibc" -DGCC="$build/linked/gcc" -DEPOCH=1797508800 -DEPOCH_FROM=changelog \
	    -DVENDOR="The forkcheck authors" -DEMAIL=forkcheck@example.org \
	    -DSOURCE_URL=https://forkcheck.example.org/forkcheck.git -DREVISION="$1" -DLICENSE_OWN=ISC \
	    -DLICENSE_GLIBC=LGPL-2.1-or-later -DLICENSE_GCC=GPL-3.0-or-later -DOUT="$2" -P "$src/package/sbom.cmake"
}
sbom "" "$work/sbom.json"
expect "ok: $work/sbom.json" 0 python3 "$src/tests/package/spdx-rules.py" "$work/sbom.json"
field() {
	python3 -c "import json, sys; d = json.load(open(sys.argv[1])); print($2)" "$1"
}
expect "NOASSERTION
built from a source tree that was not a git checkout: its revision is not known" 0 \
    field "$work/sbom.json" "d['packages'][0]['downloadLocation'] + '\n' + d['packages'][0]['sourceInfo']"
sbom "$commit" "$work/commit.json"
expect "git+https://forkcheck.example.org/forkcheck.git@$commit
built from git commit $commit of https://forkcheck.example.org/forkcheck.git" 0 \
    field "$work/commit.json" "d['packages'][0]['downloadLocation'] + '\n' + d['packages'][0]['sourceInfo']"
sbom "$commit-dirty" "$work/dirty.json"
expect "NOASSERTION
built from git commit $commit of https://forkcheck.example.org/forkcheck.git, with changes to its files that were not committed" 0 \
    field "$work/dirty.json" "d['packages'][0]['downloadLocation'] + '\n' + d['packages'][0]['sourceInfo']"
# Two documents of one probe that differ in anything have two namespaces.
namespaces=$(for f in sbom commit dirty; do field "$work/$f.json" "d['documentNamespace']"; done | sort -u | wc -l)
[ "$namespaces" = 3 ] && echo "ok: three documents of one probe have three namespaces" ||
    { echo "FAILED: three documents of one probe have $namespaces namespaces"; failed=1; }

# refused EDIT PROBLEM...: the document with EDIT (Python, on d) made to it is
# refused, with these problems alone.
refused() {
	python3 -c "import json, sys; d = json.load(open(sys.argv[1])); $1; json.dump(d, open(sys.argv[2], 'w'))" \
	    "$work/sbom.json" "$work/broken.json"
	shift
	expect "$(printf "FAILED: $work/broken.json: %s\n" "$@")" 1 \
	    python3 "$src/tests/package/spdx-rules.py" "$work/broken.json"
}
refused "del d['documentNamespace']" "documentNamespace is not a URI without '#': None"
refused "d['documentNamespace'] += '#1'" \
    "documentNamespace is not a URI without '#': '$(field "$work/sbom.json" "d['documentNamespace']")#1'"
refused "d['spdxVersion'] = 'SPDX-2.2'" "spdxVersion is 'SPDX-2.2', not 'SPDX-2.3'"
refused "d['creationInfo']['created'] = '2026-12-17 12:00:00'" \
    "creationInfo.created is not YYYY-MM-DDThh:mm:ssZ: '2026-12-17 12:00:00'"
refused "d['creationInfo']['creators'] = ['forkcheck']" \
    "creator not in the form Person:, Organization: or Tool: 'forkcheck'"
refused "d['packages'][2]['SPDXID'] = 'SPDXRef-glibc'" "packages: SPDXID SPDXRef-glibc is not unique" \
    "STATIC_LINK: relatedSpdxElement 'SPDXRef-gcc-runtime' is no element of the document"
refused "d['packages'][1]['SPDXID'] = 'SPDXRef-glibc_2'" \
    "packages: SPDXID is not SPDXRef- and letters, digits, '.' or '-': 'SPDXRef-glibc_2'" \
    "STATIC_LINK: relatedSpdxElement 'SPDXRef-glibc' is no element of the document"
refused "del d['packages'][1]['filesAnalyzed']" \
    "package SPDXRef-glibc: files analyzed (filesAnalyzed is not false) and no packageVerificationCode"
refused "del d['packages'][0]['downloadLocation']" \
    "package SPDXRef-forkcheck: downloadLocation is not NONE, NOASSERTION or a URL: None"
refused "d['packages'][0]['supplier'] = 'The forkcheck authors'" \
    "package SPDXRef-forkcheck: supplier not in the form Person: or Organization:, nor NOASSERTION: 'The forkcheck authors'"
sha=$(sha256sum <"$build/forkcheck" | cut -d' ' -f1)
refused "d['packages'][0]['checksums'][0]['checksumValue'] = '${sha%?}'" \
    "package SPDXRef-forkcheck: SHA256 checksum is not 64 lowercase hex digits: '${sha%?}'"
refused "d['packages'][0]['checksums'][0]['algorithm'] = 'SHA-256'" \
    "package SPDXRef-forkcheck: checksum algorithm 'SHA-256' is none of SPDX 2.3's"
refused "d['packages'][0]['externalRefs'][0]['referenceLocator'] = 'deb/forkcheck'" \
    "package SPDXRef-forkcheck: purl is not pkg:TYPE/...: 'deb/forkcheck'"
refused "d['relationships'][1]['relatedSpdxElement'] = 'SPDXRef-libc'" \
    "STATIC_LINK: relatedSpdxElement 'SPDXRef-libc' is no element of the document"
refused "d['relationships'][2]['relationshipType'] = 'LINKS_STATICALLY'" \
    "relationshipType 'LINKS_STATICALLY' is none of SPDX 2.3's"
refused "del d['relationships'][0]" "the document describes nothing: no documentDescribes, no DESCRIBES relationship"
exit $failed
