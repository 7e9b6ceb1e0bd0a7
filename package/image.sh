#!/bin/sh
# Builds the image that holds the probe alone and writes it as an archive
# that docker load and podman load both take:
#   image.sh PROBE VERSION LICENSES DESCRIPTION SOURCE_DATE_EPOCH OUTPUT [OCI-PLATFORM]
# OCI-PLATFORM (the oci_platform column of cmake/machines.txt) is that of
# the machine the probe is for, where it is not this one's.
# The build uses a store of its own, removed afterwards, so that it neither
# needs nor touches the caller's images. Every time stamp in the image is
# SOURCE_DATE_EPOCH, so that the same probe gives the same image id. It is
# tagged with its full name, docker.io/library/forkcheck:VERSION, which Docker
# loads as forkcheck:VERSION (a podman build's short name would be
# localhost/forkcheck, which Docker would look for on Docker Hub), and which
# podman finds by the short name too.
set -eu
probe=$1 version=$2 licenses=$3 description=$4 epoch=$5 output=$6
platform=${7:+--platform=linux/$7}
umask 022
if ! command -v podman >/dev/null; then
	echo "The image is built with podman, which was not found. Install it" \
	    "(Debian and Ubuntu: podman) and build the target again." >&2
	exit 1
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM
mkdir "$work/context"
install -m 0755 "$probe" "$work/context/forkcheck"
podman() {
	command podman --root "$work/store" --runroot "$work/run" --storage-driver vfs \
	    --cgroup-manager cgroupfs --events-backend file "$@"
}
podman build --quiet --format oci --timestamp "$epoch" $platform --build-arg "VERSION=$version" \
    --build-arg "LICENSES=$licenses" --build-arg "DESCRIPTION=$description" \
    --file "$here/Containerfile" --tag "docker.io/library/forkcheck:$version" "$work/context" >"$work/id"
rm -f "$output"
podman save --quiet --format docker-archive --output "$output" "docker.io/library/forkcheck:$version"
echo "$output: forkcheck:$version, image id $(cut -c1-12 "$work/id")"
