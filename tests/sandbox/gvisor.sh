#!/bin/sh
# gVisor, with runsc as an OCI runtime, as docs/sandboxes.md runs it: a
# bundle that holds the probe; its seccomp profile ignored without
# --oci-seccomp, and every refusal EPERM with it; a pids limit that ends the
# sandbox first, and RLIMIT_NPROC, which gVisor applies to root too.
#   gvisor.sh SOURCE BUILD PROBE FORK-REFUSED SERVICE (runtimes.sh says more)
# runsc keeps its state in /run/runsc, on the test's own /run.
. "$(dirname "$0")/runtimes.sh"
sandbox_needs runsc runsc
sandbox_namespace "$@"
# Its sandbox, which keeps no capability to read any folder, makes its root
# in TMPDIR: the work folder must let it through.
chmod 0711 "$work"

page_session "$(page_block '^\$ mkdir -p bundle/rootfs ')"
cp bundle/config.json plain.json
grep -q '^    "linux": {$' plain.json || { echo "FAILED: runsc spec wrote no \"linux\" object where this test looks"; exit 1; }

# with_config NAME SED: runsc spec's bundle/config.json changed by SED, kept
# as NAME.json too.
with_config() {
	sed "$2" plain.json >bundle/config.json
	cp bundle/config.json "$1.json"
	echo "the bundle: $1.json"
}
linux='/^    "linux": {$/r /dev/stdin'

# The page's profile, as "seccomp" in "linux".
{ printf '"seccomp": '; page_block '^[{]$' | sed '$s/$/,/'; } | with_config seccomp "$linux"
grep -q '"SCMP_ACT_ERRNO"' bundle/config.json || { echo "FAILED: no seccomp profile in the bundle"; exit 1; }
page_session "$(page_block '^\$ runsc --network=none run --bundle bundle probe; echo \$\?$' \
    '$ runsc --network=none --oci-seccomp run --bundle bundle probe; echo $?')"

# Its EAGAIN arrives as EPERM.
echo "the bundle: seccomp.json, EAGAIN in place of EPERM"
sed 's/"errnoRet": 1}/"errnoRet": 11}/' seccomp.json >bundle/config.json
grep -q '"errnoRet": 11' bundle/config.json || { echo "FAILED: no EAGAIN in the profile"; exit 1; }
answers "forkcheck: fork failed: Operation not permitted" 1 runsc --network=none --oci-seccomp run --bundle bundle probe

# A pids limit of 1, in a cgroup of the test's: the sandbox's own threads
# exceed it, and runsc fails with 2 (Go's runtime cannot make a thread) or
# 128 (its own message) before the probe runs.
printf '"cgroupsPath": "/%s/probe",\n"resources": {"pids": {"limit": 1}},\n' "$cgroup_parent" |
    with_config pids "$linux"
fails_first '2|128' runsc runsc --network=none run --bundle bundle probe

# RLIMIT_NPROC of 1: refused as root and as another user; not with
# CAP_SYS_RESOURCE or CAP_SYS_ADMIN, nor with a limit of 2.
with_config nproc '/^        "rlimits": \[$/a {"type": "RLIMIT_NPROC", "hard": 1, "soft": 1},'
grep -q RLIMIT_NPROC bundle/config.json || { echo "FAILED: no RLIMIT_NPROC in the bundle"; exit 1; }
answers "forkcheck: fork failed: Resource temporarily unavailable" 1 runsc --network=none run --bundle bundle probe
echo "the bundle: nproc.json, as user 1000"
sed 's/^\( *"[ug]id"\): 0/\1: 1000/' nproc.json >bundle/config.json
[ "$(grep -c '"[ug]id": 1000' bundle/config.json)" -eq 2 ] || { echo "FAILED: no user 1000 in the bundle"; exit 1; }
answers "forkcheck: fork failed: Resource temporarily unavailable" 1 runsc --network=none run --bundle bundle probe
# Room for the probe and its child, the sandbox's own processes not counted.
echo "the bundle: nproc.json, with a limit of 2"
sed 's/"RLIMIT_NPROC", "hard": 1, "soft": 1/"RLIMIT_NPROC", "hard": 2, "soft": 2/' nproc.json >bundle/config.json
grep -q '"hard": 2' bundle/config.json || { echo "FAILED: no limit of 2 in the bundle"; exit 1; }
answers "" 0 runsc --network=none run --bundle bundle probe
for capability in CAP_SYS_RESOURCE CAP_SYS_ADMIN; do
	echo "the bundle: nproc.json, with $capability"
	sed "/^ *\"\\(bounding\\|effective\\|permitted\\)\": \\[\$/a \"$capability\"," nproc.json >bundle/config.json
	[ "$(grep -c "\"$capability\"" bundle/config.json)" -eq 3 ] || { echo "FAILED: $capability not given"; exit 1; }
	answers "" 0 runsc --network=none run --bundle bundle probe
done
exit $failed
