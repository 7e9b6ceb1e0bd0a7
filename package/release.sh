#!/bin/sh
# A release, for every machine of cmake/machines.txt: the Debian package and
# the tarball, the image (docker load, podman load) and the bill of materials
# (SPDX), named forkcheck_VERSION_ARCH.*; the OCI archive that holds every
# machine's image, forkcheck_VERSION.oci.tar; SHA256SUMS over all of them
# (sha256sum --tag: what sha256sum -c and signify -C both read); and
# SHA256SUMS.sig, signed with signify, when given a secret key. The folder is
# a flat apt repository too (apt-repository.sh): Packages, Packages.gz and
# Release, and with an OpenPGP key InRelease and the key's public half.
#   release.sh CMAKE SOURCE BUILD PROCESSOR VERSION EPOCH EPOCH-FROM DESCRIPTION LICENSE-OWN LICENSE-GLIBC
#              LICENSE-GCC VENDOR EMAIL SOURCE-URL KEY APT-KEY OCI CROSS-GLIBC OUTPUT
# BUILD is the tree of this machine, PROCESSOR; OCI is the oci target's
# archive, whose making built the other machines' trees in BUILD/cross/.
# A tree built where apt could not fetch all of Debian's archive links the
# cross compiler's C library, or an older one than the archive's newest
# (cmake/debian-glibc.sh): the release refuses it, naming what apt could not
# fetch, unless CROSS-GLIBC is ON.
# EPOCH-FROM says where EPOCH came from (changelog or environment); VENDOR,
# EMAIL and SOURCE-URL are the publisher and the source's address.
# KEY is signify's secret key, or empty; APT-KEY the OpenPGP secret key that
# signs the apt repository, or empty. The same tree and the same Debian
# packages give the same bytes, but for the signatures (SHA256SUMS.sig,
# InRelease), which SHA256SUMS does not list. The release is made in
# OUTPUT.partial and moved to OUTPUT once it is whole, signed where a key is
# given: a release that fails, in its signing too, leaves no OUTPUT at all,
# rather than a folder that looks like a release.
set -eu
cmake=$1 src=$2 build=$3 this=$4 version=$5 epoch=$6 epoch_from=$7 description=$8 own=$9
shift 9
glibc=$1 gcc=$2 vendor=$3 email=$4 source_url=$5 key=$6 apt_key=$7 oci=$8
shift 8
cross_glibc=$1 final=$2
out=$final.partial
cpack=$(dirname "$cmake")/cpack
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work" "$out"' EXIT
trap 'exit 143' INT TERM
rm -rf "$final" "$out"
mkdir -p "$out"
# The Debian release whose C library and GCC runtime the probes link, as
# purls name it (debian-12): this machine's, whose archives apt reads.
distro=$(. /etc/os-release && echo "$ID-${VERSION_ID:-$VERSION_CODENAME}")
revision=$(sh "$src/package/source-revision.sh" "$src")
echo "source revision: ${revision:-none, $src is not a git checkout}"

. "$src/cmake/machines.sh"
refused=
for processor in $(machine_processors "$src/cmake/machines.txt" "$this"); do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	unfetched=$build/cross/$machine_debian_arch/debian-glibc/unfetched
	[ -s "$unfetched" ] || continue
	what="apt could not fetch $(echo $(cat "$unfetched"))"
	case $cross_glibc in
	ON | on | 1 | TRUE | true | YES | yes)
		echo "note: $machine_debian_arch: $what; released with the C library the cross build linked," \
		    "as FORKCHECK_RELEASE_CROSS_GLIBC asks" ;;
	*)
		echo "The $machine_debian_arch probe was built without Debian's archive: $what." >&2
		refused=1 ;;
	esac
done
if [ -n "$refused" ]; then
	echo "Build the release again where Debian's archive can be reached, or configure with" \
	    "-DFORKCHECK_RELEASE_CROSS_GLIBC=ON to release with the cross compiler's C library; no release was written." >&2
	exit 1
fi
for processor in $(machine_processors "$src/cmake/machines.txt"); do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	arch=$machine_debian_arch platform=$machine_oci_platform
	tree=$build/cross/$arch
	[ "$processor" != "$this" ] || tree=$build
	"$cpack" --config "$tree/CPackConfig.cmake" -B "$work/$arch" >"$work/cpack.log" 2>&1 ||
	    { cat "$work/cpack.log"; exit 1; }
	cp "$work/$arch/forkcheck_${version}_$arch.deb" "$work/$arch/forkcheck_${version}_$arch.tar.gz" "$out/"
	sh "$src/package/image.sh" "$src" "$tree/forkcheck" "$version" "$own AND $glibc AND $gcc" "$description" \
	    "$epoch" "$vendor" "$source_url" "$platform" "$out/forkcheck_${version}_$arch.image.tar" >/dev/null
	"$cmake" -DPROBE="$tree/forkcheck" -DVERSION="$version" -DARCH="$arch" -DDISTRO="$distro" \
	    -DGLIBC="$tree/linked/glibc" -DGCC="$tree/linked/gcc" -DEPOCH="$epoch" -DEPOCH_FROM="$epoch_from" \
	    -DVENDOR="$vendor" -DEMAIL="$email" -DSOURCE_URL="$source_url" -DREVISION="$revision" \
	    -DLICENSE_OWN="$own" -DLICENSE_GLIBC="$glibc" -DLICENSE_GCC="$gcc" \
	    -DOUT="$out/forkcheck_${version}_$arch.spdx.json" -P "$src/package/sbom.cmake"
	echo "$arch: $(cat "$tree/linked/glibc"), $(cat "$tree/linked/gcc")"
done
cp "$oci" "$out/forkcheck_$version.oci.tar"

if ! sh "$src/package/apt-repository.sh" "$out" "$epoch" "$apt_key"; then
	echo "Writing the apt repository${apt_key:+, signed with $apt_key,} failed; no release was written to $final." >&2
	exit 1
fi
[ -n "$apt_key" ] && echo "apt repository: signed with $apt_key" ||
    echo "apt repository: unsigned, which apt refuses (no key given: -DFORKCHECK_APT_KEY=FILE)"

(cd "$out" && LC_ALL=C ls | grep -vx InRelease | LC_ALL=C sort | xargs sha256sum --tag >"$work/SHA256SUMS") &&
    mv "$work/SHA256SUMS" "$out/"
files=$(grep -c . "$out/SHA256SUMS")
if [ -z "$key" ]; then
	mv "$out" "$final"
	echo "$final: $files files and SHA256SUMS, unsigned (no key given: -DFORKCHECK_SIGNIFY_KEY=FILE)"
	exit 0
fi
if ! command -v signify-openbsd >/dev/null; then
	echo "Signing the release needs signify (Debian: signify-openbsd), which was not found; no release was written." >&2
	exit 1
fi
# signify asks for the key's passphrase on the terminal, if it has one; a
# key made with -n has none, and signs where there is no terminal.
if ! signify-openbsd -S -e -s "$key" -m "$out/SHA256SUMS" -x "$out/SHA256SUMS.sig"; then
	echo "Signing SHA256SUMS with $key failed (signify says why, above); no release was written to $final." >&2
	exit 1
fi
mv "$out" "$final"
echo "$final: $files files, SHA256SUMS and SHA256SUMS.sig, signed with $key"
