#!/bin/sh
# The README's compose file's health check, with the real docker-compose:
# against the test's dockerd, or against podman's own socket (podman system
# service), which serves Docker's API.
#   compose.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

build_service_image
readme_block '^services:' >"$work/health-check/compose.yaml"
check=$(sed -n 's/^ *test: *//p' "$work/health-check/compose.yaml")
case $check in
'["CMD", '*) ;;
*) echo "FAILED: the README's compose health check is not in exec form: $check"; exit 1 ;;
esac
command -v docker-compose >/dev/null || skip "docker-compose is not installed (Debian: docker-compose)"
if [ "$engine" != docker ]; then
	# podman serves Docker's API on a socket, which compose speaks.
	podman system service --time=0 "unix://$work/api.sock" >"$work/api.log" 2>&1 &
	poll 10 test -S "$work/api.sock" ||
	    { echo "FAILED: podman system service made no socket; its log:"; cat "$work/api.log"; exit 1; }
	export DOCKER_HOST="unix://$work/api.sock"
fi
# The README's file as it stands, merged, as compose merges them, with an
# override that shortens its interval, puts the container under the test's
# cgroup parent and gives it no network (compose would make one).
cat >"$work/health-check/compose.override.yaml" <<EOF
services:
  my-service:
    healthcheck:
      interval: 1s
      retries: 1
    cgroup_parent: /$cgroup_parent
    network_mode: none
EOF
compose() {
	docker-compose --project-name forkcheck --file compose.yaml --file compose.override.yaml "$@"
}
succeeds compose up --detach
health "$(compose ps --quiet my-service)" healthy
exit $failed
