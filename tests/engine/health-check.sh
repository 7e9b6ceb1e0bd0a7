#!/bin/sh
# The README's image around a service (the stand-in, which only waits) with
# the probe as its health check: healthy, and unhealthy with the probe's own
# line in its health log where clone is refused.
#   health-check.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

build_service_image
start served my-service
health served healthy
start refused my-service --security-opt "seccomp=$work/no-clone.json"
health refused unhealthy "$refused"
exit $failed
