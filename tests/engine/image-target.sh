#!/bin/sh
# The image target's archive: loaded, run as forkcheck:VERSION with no
# registry, its labels, and the README's multi-stage build that takes the
# probe from it.
#   image-target.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

version=$FORKCHECK_VERSION
# The README's commands, as they stand, in a copy of the tree: the image
# target, and the load for this engine. Docker reads the archive's tag as
# forkcheck:VERSION, podman by its full name, which the short name then
# finds.
in_copy "$work/readme" '^cmake .* --target image$'
in_copy "$work/readme" '^docker load -i '
expect "" 0 docker run --rm --pull=never "forkcheck:$version"
expect "forkcheck: fork failed: Resource temporarily unavailable" 1 \
    docker run --rm --pull=never --pids-limit 1 "forkcheck:$version"
expect "/forkcheck" 0 docker image inspect --format '{{join .Config.Entrypoint " "}}' "forkcheck:$version"
licenses=$(sh "$src/tests/shared/licenses.sh" "$src")
for label in "title=forkcheck" "version=$version" "licenses=$licenses"; do
	expect "${label#*=}" 0 docker image inspect \
	    --format "{{index .Config.Labels \"org.opencontainers.image.${label%%=*}\"}}" "forkcheck:$version"
done
expect "1" 0 docker image inspect --format '{{len .RootFS.Layers}}' "forkcheck:$version"

readme_staged_dockerfile "forkcheck:$version" | context multi-stage "$service"
cd "$work/multi-stage"
mv "$(basename "$service")" my-service
readme_build staged
start staged staged
health staged healthy
exit $failed
