#!/bin/sh
# The image for every machine: built as the README says, pushed with skopeo to a registry of the test's
# own, each machine's image pulled and its probe run (under qemu-user where
# foreign), and this machine's pulled and run by the engine, and built
# from, as the README says (Docker, or podman, with its word for a
# registry over plain HTTP).
#   oci-registry.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

case $engine in
docker | podman-runc) ;;
*) echo "oci-registry is a case for docker and podman-runc" >&2; exit 2 ;;
esac
for tool in skopeo docker-registry curl; do
	command -v $tool >/dev/null || skip "$tool is not installed (Debian: $tool)"
done
this=$(uname -m)
need_cross_compilers "$src" "so no image for every machine"
others=$(machine_processors "$src/cmake/machines.txt" "$this")
for processor in $others; do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	command -v "$machine_qemu" >/dev/null ||
	    skip "$machine_qemu is not installed (Debian: qemu-user), so foreign probes cannot run here"
done
succeeds cmake --build "$build" --target oci
archive=$build/$FORKCHECK_OCI_NAME version=$FORKCHECK_VERSION
licenses=$(sh "$src/tests/shared/licenses.sh" "$src")
# The README's command, in a copy of the tree. (That the same tree makes
# the same archive, from any folder and under any umask, the release test
# checks, which may reach Debian's archive: here there is no network, and
# the other machines' probes link the cross compiler's C library.)
in_copy "$work/elsewhere" '^cmake .* --target oci$'
[ -f "$work/elsewhere/build/$FORKCHECK_OCI_NAME" ] &&
    echo "ok: the README's command wrote build/$FORKCHECK_OCI_NAME" ||
    { echo "FAILED: the README's command wrote no build/$FORKCHECK_OCI_NAME"; failed=1; }

# A registry of the test's own, in its own network namespace, where the port
# is free.
port=5000
mkdir -p "$work/registry"
printf 'version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
    "$work/registry/data" "$port" >"$work/registry/config.yml"
docker-registry serve "$work/registry/config.yml" >"$work/registry/log" 2>&1 &
registry=$!
answers() {
	curl --silent --fail "http://127.0.0.1:$port/v2/" >/dev/null 2>&1
}
answers_or_gone() {
	answers || ! kill -0 "$registry" 2>/dev/null
}
poll 10 answers_or_gone || true
answers || { echo "FAILED: the registry did not start; its log:"; cat "$work/registry/log"; exit 1; }
image=127.0.0.1:$port/forkcheck:$version

# Published as the README says, to a registry that speaks plain HTTP.
publish=$(readme_block '^skopeo copy --all ')
publish=$(echo "$publish" | sed "s,docker://REGISTRY/,docker://127.0.0.1:$port/,; s,^skopeo copy ,skopeo copy --dest-tls-verify=false ,")
# The README's command names the archive as the build folder has it.
mkdir "$work/publish"
ln -s "$build" "$work/publish/build"
cd "$work/publish"
succeeds sh -c "$publish"
# machine OCI-ARCHITECTURE QEMU, for each machine of the table.
machines=$(for processor in $(machine_processors "$src/cmake/machines.txt"); do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	echo "$processor ${machine_oci_platform%%/*} $machine_qemu"
done)
expect "$(echo "$machines" | cut -d' ' -f2 | sort | paste -sd ' ')" 0 sh -c "skopeo inspect --raw --tls-verify=false docker://$image |
    grep -o '\"architecture\":\"[a-z0-9]*\"' | cut -d'\"' -f4 | sort | paste -sd ' '"
echo "$machines" | while read -r processor arch qemu; do
	run=$qemu
	[ "$processor" != "$this" ] || run=
	pulled=$work/pulled/$arch
	mkdir -p "$work/pulled"
	succeeds skopeo copy --override-arch "$arch" --src-tls-verify=false "docker://$image" "dir:$pulled"
	digests=$(grep -o 'sha256:[0-9a-f]*' "$pulled/manifest.json" | cut -d: -f2)
	config=$(echo "$digests" | sed -n 1p) layer=$(echo "$digests" | sed -n 2p)
	# Its own machine, and the labels and entry point of every other.
	for want in "\"architecture\":\"$arch\"" '"Entrypoint":["/forkcheck"]' \
	    "\"org.opencontainers.image.version\":\"$version\"" "\"org.opencontainers.image.licenses\":\"$licenses\""; do
		grep -qF "$want" "$pulled/$config" || { echo "FAILED: $arch: the image's config lacks $want"; failed=1; }
	done
	mkdir "$pulled/root"
	tar -xzf "$pulled/$layer" -C "$pulled/root"
	expect "forkcheck" 0 ls "$pulled/root"
	expect "" 0 $run "$pulled/root/forkcheck"
	[ "$failed" -eq 0 ] || exit 1
done || failed=1
# The README's pull, and its multi-stage build from the registry's image.
if [ "$engine" = docker ]; then
	succeeds docker pull "$image"
else
	pull=$(readme_block '^podman pull --tls-verify=false ' | grep '^podman pull ')
	succeeds sh -c "$(echo "$pull" | sed "s,REGISTRY/forkcheck:[^ ]*,$image,")"
fi
expect "" 0 docker run --rm --pull=never "$image"
# The build takes the image from the registry, not from the engine's store.
succeeds docker rmi "$image"
readme_staged_dockerfile "$image" | context from-registry "$service"
cd "$work/from-registry"
mv "$(basename "$service")" my-service
if [ "$engine" = docker ]; then
	readme_build from-registry
else
	staged=$(readme_block '^podman pull --tls-verify=false ' | grep '^podman build ') ||
	    { echo "FAILED: the README builds nothing with podman beside its pull from a registry"; exit 1; }
	succeeds sh -c "$(echo "$staged" | sed 's/ -t my-service / -t from-registry /')"
fi
start from-registry from-registry
health from-registry healthy
exit $failed
