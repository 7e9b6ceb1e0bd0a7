#!/bin/sh
# In the Debian 13 machine that systemd.sh boots, as its systemd's service:
# the README's unit under systemd, the README's image in rootless podman
# with crun, and the README's session in Docker with the systemd cgroup
# driver. Each check says "ok:" or "FAILED:" on the second serial port,
# where the test reads them; then the machine powers off.
#   systemd-checks.sh FOLDER VERSION ARCHIVE
# FOLDER holds what systemd.sh put there: checks.sh, no-clone.json, the
# image archive (ARCHIVE, its name) of the probe's VERSION, the contexts and
# the session.
set -u
here=$1 version=$2 archive=$3
exec >/dev/ttyS1 2>&1
work=$(mktemp -d)
. "$here/checks.sh"
eagain="forkcheck: fork failed: Resource temporarily unavailable"
refused="forkcheck: fork failed: Operation not permitted"

# holds TEXT LINE WHAT: a line of the text holds LINE.
holds() {
	if printf '%s\n' "$1" | grep -qF -- "$2"; then
		echo "ok: $3 holds: $2"
	else
		echo "FAILED: $3 does not hold: $2"
		printf '%s\n' "$1"
		failed=1
	fi
}
# What the command prints on standard error (podman's notes) is not its
# answer.
answer() {
	"$@" 2>/dev/null
}

echo "forkcheck-vm: checks start"
systemctl is-system-running --wait >/dev/null
expect systemd 0 cat /proc/1/comm
expect cgroup2fs 0 stat -f -c %T /sys/fs/cgroup

# The README's unit starts its service. With a limit of one task, that
# systemd enforces through the pids controller, or as a user of its own
# with RLIMIT_NPROC at 1, the probe's process is the only one allowed: its
# line is in the journal, and systemd skips the start, which is no failure.
succeeds systemctl start my-service.service
expect active 0 systemctl is-active my-service.service
for unit in tasks-max starved; do
	succeeds systemctl start $unit.service
	expect inactive 3 systemctl is-active $unit.service
	journalctl --sync
	journal=$(journalctl --unit $unit.service --output cat --no-pager)
	holds "$journal" "$eagain" "the journal of $unit.service"
	holds "$journal" "Skipped due to 'exec-condition'" "the journal of $unit.service"
done

# Rootless podman, as a user of its own with the subordinate ids Debian gave
# it, in its own systemd instance (lingering), with crun.
uid=$(id -u rootless)
systemctl start user@$uid.service
rootless() {
	(cd /home/rootless && runuser -u rootless -- env HOME=/home/rootless XDG_RUNTIME_DIR=/run/user/$uid \
	    DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/$uid/bus "$@")
}
expect "true crun v2 systemd" 0 answer rootless podman info \
    --format '{{.Host.Security.Rootless}} {{.Host.OCIRuntime.Name}} {{.Host.CgroupsVersion}} {{.Host.CgroupManager}}'
expect "Loaded image: docker.io/library/forkcheck:$version" 0 answer rootless podman load --quiet \
    -i "$here/$archive"
# checked CONTAINER healthy|unhealthy: rootless podman checks it now
# (silent with 0, or "unhealthy" with 1), and then says it is so.
checked() {
	if [ "$2" = healthy ]; then
		expect "" 0 answer rootless podman healthcheck run "$1"
	else
		expect unhealthy 1 answer rootless podman healthcheck run "$1"
	fi
	expect "$2" 0 answer rootless podman inspect --format '{{.State.Health.Status}}' "$1"
}
# refused_in_log CONTAINER: its health log holds the probe's line for a
# refused clone.
refused_in_log() {
	holds "$(answer rootless podman inspect --format '{{range .State.Health.Log}}{{.Output}}{{end}}' "$1")" \
	    "$refused" "the health log of $1"
}

# The README's podman build, as it says it.
succeeds rootless sh -c "cd staged && $(cat "$here/podman-build")"
succeeds rootless podman run --detach --name served my-service
checked served healthy
succeeds rootless podman run --detach --name no-clone --security-opt "seccomp=$here/no-clone.json" my-service
checked no-clone unhealthy
refused_in_log no-clone

# The README's Pod, played as users try it without a cluster: podman 5
# keeps the exec probe as an exec health check, and restarts the container
# when it fails failureThreshold times in a row, as a kubelet does.
succeeds rootless podman kube play "$here/pod.yaml"
expect '["CMD","/forkcheck"]' 0 answer rootless podman inspect --format '{{json .Config.Healthcheck.Test}}' \
    my-service-my-service
checked my-service-my-service healthy
# With a pod's seccomp profile that refuses clone: unhealthy, the probe's
# line in the health log, and restarted.
succeeds rootless podman kube play --seccomp-profile-root "$here/profiles" "$here/refused.yaml"
expect unhealthy 1 answer rootless podman healthcheck run refused-my-service
refused_in_log refused-my-service
restarts=0
for try in 1 2 3 4 5 6; do
	answer rootless podman healthcheck run refused-my-service >/dev/null
	restarts=$(answer rootless podman inspect --format '{{.RestartCount}}' refused-my-service)
	[ "${restarts:-0}" -eq 0 ] || break
	sleep 1
done
if [ "${restarts:-0}" -ge 1 ]; then
	echo "ok: refused-my-service was restarted after its failed checks ($restarts times)"
else
	echo "FAILED: refused-my-service was not restarted after 7 failed checks"
	failed=1
fi
# The Pod with the init container that copies the probe, around an image
# that does not hold it, with the copier built as docs/kubernetes.md says.
succeeds rootless sh -c "cd plain && podman build --format docker -t plain-service ."
succeeds rootless sh -c "cd copier && podman build --format docker -t forkcheck-copier ."
succeeds rootless podman kube play "$here/init.yaml"
checked init-my-service healthy

# Docker, as Debian's package starts it, with the systemd cgroup driver.
succeeds systemctl start docker.service
expect "systemd 2" 0 docker info --format '{{.CgroupDriver}} {{.CgroupVersion}}'
cd "$here/probe-image/image"
session "$here/session"

echo "forkcheck-vm: the checks ended; failed: $failed"
systemctl poweroff
