#!/bin/sh
# Two copies of the tree in different folders make the same image id.
#   image-reproducible.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

for tree in a "b/somewhat/deeper"; do
	clone "$work/$tree"
	cmake --build "$work/$tree/build" --target image >/dev/null
	docker load --quiet -i "$work/$tree/build/$FORKCHECK_IMAGE_NAME" >/dev/null
done
ids=$(docker images --quiet --no-trunc | sort -u)
if [ "$(echo "$ids" | wc -l)" -eq 1 ]; then
	echo "ok: both clones make the image $ids"
else
	echo "FAILED: the two clones made different images: $ids"
	failed=1
fi
exit $failed
