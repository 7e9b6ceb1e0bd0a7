#!/bin/sh
# The image that holds only the probe: the README's session, then under a
# seccomp profile that refuses clone, and locked down.
#   probe-image.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

probe_image_session

expect "" 0 docker run --rm forkcheck
expect "$refused" 1 docker run --rm --security-opt "seccomp=$work/no-clone.json" forkcheck
expect "" 0 docker run --rm --read-only --cap-drop all --network none forkcheck
exit $failed
