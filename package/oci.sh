#!/bin/sh
# Writes one image for every machine: an OCI archive whose image index holds,
# for each platform, an image of that machine's probe alone, with the same
# labels and entry point as the image target's.
#   oci.sh VERSION LICENSES DESCRIPTION SOURCE_DATE_EPOCH OUTPUT PLATFORM=PROBE...
# PLATFORM is an OCI architecture, with /VARIANT where it has one (the
# oci_platform column of cmake/machines.txt).
# Everything is written here, byte by byte, with every time stamp at
# SOURCE_DATE_EPOCH, so that the same probes make the same index digest.
set -eu
version=$1 licenses=$2 description=$3 epoch=$4 output=$5
shift 5
# The modes in the archive are these, whatever the caller's umask.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM
blobs=$work/layout/blobs/sha256
mkdir -p "$blobs"
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)

# blob FILE: stores it under its digest; prints "sha256:HEX SIZE".
blob() {
	hex=$(sha256sum <"$1" | cut -d' ' -f1)
	cp "$1" "$blobs/$hex"
	echo "sha256:$hex $(wc -c <"$1")"
}
# descriptor MEDIA-TYPE "DIGEST SIZE" [MORE-JSON]
descriptor() {
	set -- "$1" ${2} "${3:-}"
	printf '{"mediaType":"%s","digest":"%s","size":%s%s}' "$1" "$2" "$3" "${4:+,$4}"
}

manifests=
for entry; do
	platform=${entry%%=*} probe=${entry#*=}
	variant=
	case $platform in
	*/*) variant=",\"variant\":\"${platform#*/}\"" platform=${platform%%/*} ;;
	esac
	dir=$work/$platform
	mkdir -p "$dir/root"
	install -m 0755 "$probe" "$dir/root/forkcheck"
	tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
	    --file="$dir/layer.tar" -C "$dir/root" forkcheck
	gzip -9n <"$dir/layer.tar" >"$dir/layer.tar.gz"
	diff_id=sha256:$(sha256sum <"$dir/layer.tar" | cut -d' ' -f1)
	layer=$(blob "$dir/layer.tar.gz")
	printf '{"created":"%s","architecture":"%s"%s,"os":"linux","config":{"Entrypoint":["/forkcheck"],"Labels":{"org.opencontainers.image.description":"%s","org.opencontainers.image.licenses":"%s","org.opencontainers.image.title":"forkcheck","org.opencontainers.image.version":"%s"}},"rootfs":{"type":"layers","diff_ids":["%s"]},"history":[{"created":"%s","created_by":"COPY forkcheck /forkcheck"}]}' \
	    "$created" "$platform" "$variant" "$description" "$licenses" "$version" "$diff_id" "$created" \
	    >"$dir/config.json"
	config=$(blob "$dir/config.json")
	printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":%s,"layers":[%s]}' \
	    "$(descriptor application/vnd.oci.image.config.v1+json "$config")" \
	    "$(descriptor application/vnd.oci.image.layer.v1.tar+gzip "$layer")" >"$dir/manifest.json"
	manifest=$(blob "$dir/manifest.json")
	manifests=${manifests:+$manifests,}$(descriptor application/vnd.oci.image.manifest.v1+json "$manifest" \
	    "\"platform\":{\"architecture\":\"$platform\",\"os\":\"linux\"${variant}}")
done
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s]}' \
    "$manifests" >"$work/index.json"
index=$(blob "$work/index.json")
printf '{"imageLayoutVersion":"1.0.0"}' >"$work/layout/oci-layout"
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s]}' \
    "$(descriptor application/vnd.oci.image.index.v1+json "$index" \
    "\"annotations\":{\"org.opencontainers.image.ref.name\":\"$version\"}")" >"$work/layout/index.json"
find "$work/layout" -exec touch -h -d "@$epoch" {} +
tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --file="$output.partial" -C "$work/layout" .
mv "$output.partial" "$output"
echo "$output: forkcheck:$version for $(echo "$@" | sed 's,[/=][^ ]*,,g'), index ${index%% *}"
