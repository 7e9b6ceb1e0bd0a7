#!/bin/sh
# (podman) docs/troubleshooting.md's containers.conf as the user's own, and
# nothing of the test's that it sets (runtime, limits): the README's session
# of the image that holds only the probe, with plain podman run.
#   user-conf.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

[ "$engine" = podman-runc ] || { echo "user-conf is a case for podman-runc" >&2; exit 2; }
conf=$(doc_block docs/troubleshooting.md '^\[containers\]$')
for limit in "Max open files" "Max processes"; do
	hard=$(awk -v name="$limit" '$0 ~ "^" name " " { print $(NF - 1) }' /proc/self/limits)
	[ "$hard" = unlimited ] || [ "$hard" -ge 1024 ] ||
	    skip "docs/troubleshooting.md's containers.conf gives containers limits of 1024, and this process may have $hard ($limit)"
done
# Root's own is /etc/containers/containers.conf, read over the defaults in
# /usr/share/containers/; there, in this mount namespace, the test's
# settings but the runtime and the limits, and over them that file's.
unset CONTAINERS_CONF
grep -v '^default_ulimits\|^runtime' "$work/containers.conf" >"$work/defaults.conf"
mkdir "$work/etc-containers"
cp -a /etc/containers/. "$work/etc-containers/" 2>/dev/null || true
rm -f "$work/etc-containers/containers.conf"
rm -rf "$work/etc-containers/containers.conf.d"
printf '%s\n' "$conf" >"$work/etc-containers/containers.conf"
[ -d /etc/containers ] && [ -d /usr/share/containers ] ||
    skip "podman's configuration folders, /etc/containers and /usr/share/containers, are not both here"
mount --bind "$work/etc-containers" /etc/containers
mkdir "$work/share-containers"
cp -a /usr/share/containers/. "$work/share-containers/"
cp "$work/defaults.conf" "$work/share-containers/containers.conf"
mount --bind "$work/share-containers" /usr/share/containers
# podman reads it: the runtime is that file's.
expect runc 0 podman info --format '{{.Host.OCIRuntime.Name}}'

probe_image_session
expect "" 0 docker run --rm forkcheck
exit $failed
