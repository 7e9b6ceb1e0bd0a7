#!/bin/sh
# The README's Pod manifest, played as it stands by podman kube play, which
# runs Pod manifests: the pod runs, and its probe's command, run in the
# container as the kubelet runs an exec probe (no shell), answers yes, and,
# in the same pod with a seccomp profile that refuses clone, no with the
# probe's own line. podman's own health check of the pod cannot stand for
# the kubelet's: podman 4.3 makes the exec probe a shell command
# (CMD-SHELL), which an image from scratch cannot run (the README says so).
#   kube.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

build_service_image
readme_pod >"$work/pod.yaml"
grep -q '^ *timeoutSeconds:' "$work/pod.yaml" || { echo "FAILED: the README's probe has no timeout"; exit 1; }
check=$(sed -n 's/^ *command: \["\([^"]*\)"\]$/\1/p' "$work/pod.yaml")
[ -n "$check" ] || { echo "FAILED: no exec probe of one word in the README's manifest"; exit 1; }
# kube play builds an image from a folder named as the image, where there
# is one, as the build context has the service: not there.
cd "$work"
succeeds podman kube play "$work/pod.yaml"
expect "" 0 podman exec my-service-my-service "$check"

# The same Pod, named refused, with a profile that refuses clone.
mkdir "$work/profiles"
cp "$work/no-clone.json" "$work/profiles/"
readme_refused_pod >"$work/refused.yaml"
succeeds podman kube play --seccomp-profile-root "$work/profiles" "$work/refused.yaml"
expect "$refused" 1 podman exec refused-my-service "$check"

# kube play makes each pod's cgroups below podman's own parent,
# libpod_parent, which none of its options moves below the test's. Removing
# the pods removes those of the controllers podman knows; the rest go here,
# as the test's own do (remove_cgroups), and the parent too where nothing
# else is in it.
pods=$(podman pod ls --quiet --no-trunc)
succeeds podman pod rm --force --time 0 --all
own=$cgroup_parent
for pod in $pods; do
	cgroup_parent=libpod_parent/$pod
	remove_cgroups || { echo "FAILED: the cgroups of pod $pod could not be removed"; failed=1; }
done
cgroup_parent=libpod_parent
remove_cgroups || true
cgroup_parent=$own
exit $failed
