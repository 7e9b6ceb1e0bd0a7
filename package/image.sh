#!/bin/sh
# Writes the image that holds the probe alone as an archive that docker load
# and podman load both take:
#   image.sh SOURCE PROBE VERSION LICENSES DESCRIPTION SOURCE_DATE_EPOCH VENDOR SOURCE-URL OCI-PLATFORM OUTPUT
# OCI-PLATFORM is that of the machine the probe is for (the oci_platform
# column of cmake/machines.txt). The image is oci.sh's for that one machine, its config
# and its layer the same bytes, so that a probe has one image id whichever
# archive it comes in: the image's config and layer, at the paths that the
# archive's manifest.json names, as docker save writes them. The manifest and
# the index, and their annotations, stay in the OCI archive, the only one
# that has a place for them. It is tagged with its full name,
# docker.io/library/forkcheck:VERSION, which Docker loads as
# forkcheck:VERSION, and which podman finds by the short name too.
set -eu
src=$1 probe=$2 version=$3 licenses=$4 description=$5 epoch=$6 vendor=$7 source_url=$8 platform=$9
shift 9
output=$1
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM
sh "$src/package/oci.sh" "$src" "$version" "$licenses" "$description" "$epoch" "$vendor" "$source_url" \
    "$work/oci.tar" "$platform=$probe" >/dev/null
mkdir "$work/oci" "$work/image"
tar -xf "$work/oci.tar" -C "$work/oci"
# digests FILE: the blob digests that an index or a manifest of oci.sh's
# names, in its order (a manifest's: the config's, then the layer's).
digests() {
	grep -o '"digest":"sha256:[0-9a-f]*"' "$1" | cut -d: -f3 | tr -d '"'
}
blobs=$work/oci/blobs/sha256
index=$(digests "$work/oci/index.json")
manifest=$(digests "$blobs/$index")
set -- $(digests "$blobs/$manifest")
config=$1 layer=$2
mkdir -p "$work/image/blobs/sha256"
cp "$blobs/$config" "$blobs/$layer" "$work/image/blobs/sha256/"
printf '[{"Config":"blobs/sha256/%s","RepoTags":["docker.io/library/forkcheck:%s"],"Layers":["blobs/sha256/%s"]}]' \
    "$config" "$version" "$layer" >"$work/image/manifest.json"
find "$work/image" -exec touch -h -d "@$epoch" {} +
rm -f "$output"
tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --file="$output.partial" -C "$work/image" .
mv "$output.partial" "$output"
echo "$output: forkcheck:$version, image id $(echo "$config" | cut -c1-12)"
