#!/bin/sh
# Writes one image for every machine: an OCI archive whose image index holds,
# for each platform, an image of that machine's probe alone (image.sh makes
# the image target's archive of one machine's from it, with the same config).
#   oci.sh SOURCE VERSION LICENSES DESCRIPTION SOURCE_DATE_EPOCH VENDOR SOURCE-URL OUTPUT PLATFORM=PROBE...
# PLATFORM is an OCI architecture, with /VARIANT where it has one (the
# oci_platform column of cmake/machines.txt). The OCI's annotations that say what the
# image is and where it comes from (title, description, version, licences,
# created, vendor, source, and revision where SOURCE is a git checkout:
# source-revision.sh) are the labels of each image's config and the
# annotations of each manifest and of the index; url and documentation are
# not given, forkcheck having no page of its own that holds either.
# Everything is written here, byte by byte, with every time stamp at
# SOURCE_DATE_EPOCH, so that the same probes make the same index digest.
set -eu
src=$1 version=$2 licenses=$3 description=$4 epoch=$5 vendor=$6 source_url=$7 output=$8
shift 8
# The modes in the archive are these, whatever the caller's umask.
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM
blobs=$work/layout/blobs/sha256
mkdir -p "$blobs"
created=$(date -u -d "@$epoch" +%Y-%m-%dT%H:%M:%SZ)
revision=$(sh "$src/package/source-revision.sh" "$src")
prefix=org.opencontainers.image
annotations=$(printf '{"%s.created":"%s","%s.description":"%s","%s.licenses":"%s",%s"%s.source":"%s","%s.title":"forkcheck","%s.vendor":"%s","%s.version":"%s"}' \
    $prefix "$created" $prefix "$description" $prefix "$licenses" "${revision:+\"$prefix.revision\":\"$revision\",}" \
    $prefix "$source_url" $prefix $prefix "$vendor" $prefix "$version")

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
	printf '{"created":"%s","architecture":"%s"%s,"os":"linux","config":{"Entrypoint":["/forkcheck"],"Labels":%s},"rootfs":{"type":"layers","diff_ids":["%s"]},"history":[{"created":"%s","created_by":"COPY forkcheck /forkcheck"}]}' \
	    "$created" "$platform" "$variant" "$annotations" "$diff_id" "$created" >"$dir/config.json"
	config=$(blob "$dir/config.json")
	printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.manifest.v1+json","config":%s,"layers":[%s],"annotations":%s}' \
	    "$(descriptor application/vnd.oci.image.config.v1+json "$config")" \
	    "$(descriptor application/vnd.oci.image.layer.v1.tar+gzip "$layer")" "$annotations" >"$dir/manifest.json"
	manifest=$(blob "$dir/manifest.json")
	manifests=${manifests:+$manifests,}$(descriptor application/vnd.oci.image.manifest.v1+json "$manifest" \
	    "\"platform\":{\"architecture\":\"$platform\",\"os\":\"linux\"${variant}}")
done
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s],"annotations":%s}' \
    "$manifests" "$annotations" >"$work/index.json"
index=$(blob "$work/index.json")
printf '{"imageLayoutVersion":"1.0.0"}' >"$work/layout/oci-layout"
printf '{"schemaVersion":2,"mediaType":"application/vnd.oci.image.index.v1+json","manifests":[%s],"annotations":%s}' \
    "$(descriptor application/vnd.oci.image.index.v1+json "$index" \
    "\"annotations\":{\"org.opencontainers.image.ref.name\":\"$version\"}")" "$annotations" \
    >"$work/layout/index.json"
find "$work/layout" -exec touch -h -d "@$epoch" {} +
tar --create --format=ustar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    --file="$output.partial" -C "$work/layout" .
mv "$output.partial" "$output"
echo "$output: forkcheck:$version for $(echo "$@" | sed 's,[/=][^ ]*,,g'), index ${index%% *}"
