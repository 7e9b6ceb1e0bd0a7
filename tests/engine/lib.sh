# Shared by the engine tests, one script a case, each of which builds the
# README's images in a real container engine and runs them as the README
# says:
#   sh tests/engine/CASE.sh SOURCE BUILD PROBE SERVICE ENGINE
# ENGINE: docker (a dockerd of the test's own), podman-runc or podman-crun
# (podman with that runtime). SERVICE is a stand-in for the README's
# my-service that only waits.
#
# The test runs in namespaces of its own (own-namespace.sh): its engine, its
# containers and its store live and die there, on a tmpfs, and its engine
# reads no configuration but the test's own, so that nothing of the
# caller's (containers, images, stores, a running Docker, files under /etc)
# is read or touched, on any path. Its engine's cgroups are named for the
# test.
set -eu
src=$1 build=$2 probe=$3 service=$4 engine=$5
case_name=$(basename "$0" .sh)
here=$(cd "$(dirname "$0")/../shared" && pwd)
. "$here/shell.sh"
. "$here/own-namespace.sh"

case $engine in
podman-runc | podman-crun)
	runtime=${engine#podman-}
	command -v podman >/dev/null || skip "podman is not installed (Debian: podman and $runtime)"
	command -v "$runtime" >/dev/null || skip "$runtime is not installed (Debian: $runtime)"
	;;
docker)
	runtime=runc # of the podman that may build the image target, which runs no container
	command -v dockerd >/dev/null || skip "dockerd is not installed (Debian: docker.io)"
	command -v docker >/dev/null || skip "the docker client is not installed (Debian: docker.io)"
	;;
*)
	echo "usage: $case_name.sh SOURCE BUILD PROBE SERVICE docker|podman-runc|podman-crun" >&2
	exit 2
	;;
esac
own_namespace "engine_${engine}_$case_name" "$@"
mkdir "$work/bin"
PATH="$work/bin:$PATH"

# Whatever podman the test runs (the engine, or the one that builds the
# image target) reads this configuration alone. podman's default resource
# limits for a container may be above what this process may have, and then
# the runtime cannot set them: give containers ours, at most 1024. No
# systemd runs here to manage cgroups or log events; containers get no
# network, which none of them needs.
own_limit() {
	awk -v name="$1" '$0 ~ "^" name " " { soft = $(NF - 2); print (soft == "unlimited" || soft + 0 > 1024) ? 1024 : soft }' \
	    /proc/self/limits
}
files=$(own_limit "Max open files") processes=$(own_limit "Max processes")
mkdir -p "$HOME/.config/containers"
cat >"$work/containers.conf" <<-EOF
[containers]
default_ulimits = ["nofile=$files:$files", "nproc=$processes:$processes"]
netns = "none"
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
events_logfile_path = "$work/events.log"
runtime = "$runtime"
tmp_dir = "$work/libpod"
[network]
network_config_dir = "$work/networks"
EOF
# vfs keeps layers as plain folders: nothing is mounted.
cat >"$work/storage.conf" <<-EOF
[storage]
driver = "vfs"
graphroot = "$work/store"
runroot = "$work/run"
EOF
# Images by short name are this store's; nothing is pulled by one.
cat >"$work/registries.conf" <<-'EOF'
unqualified-search-registries = []
short-name-mode = "permissive"
EOF
# Read before /etc/containers/policy.json, for any user.
echo '{"default": [{"type": "insecureAcceptAnything"}]}' >"$HOME/.config/containers/policy.json"
# Each of these, where set, is the only file of its kind podman reads.
export CONTAINERS_CONF="$work/containers.conf" CONTAINERS_STORAGE_CONF="$work/storage.conf" \
    CONTAINERS_REGISTRIES_CONF="$work/registries.conf"
case $engine in
podman-*)
	# crun refuses cgroups in hybrid mode, a cgroup2 hierarchy mounted
	# beside the v1 controllers; in this mount namespace that mount can go.
	if [ "$runtime" = crun ] && grep -q ' - cgroup ' /proc/self/mountinfo; then
		for hybrid in $(mounts_of cgroup2); do
			umount "$hybrid" || skip "crun refuses cgroups in hybrid mode, and $hybrid cannot be unmounted here"
		done
	fi
	# The README speaks docker; podman takes the same commands, and the
	# README says how podman builds an image with a health check, which
	# readme_build runs as it says. Containers run under the test's cgroup
	# parent.
	cat >"$work/bin/docker" <<-EOF
	#!/bin/sh
	case \$1 in
	run | create) command=\$1; shift; exec podman "\$command" --cgroup-parent "/$cgroup_parent" "\$@" ;;
	esac
	exec podman "\$@"
	EOF
	chmod +x "$work/bin/docker"
	;;
docker)
	# A daemon of the test's own, reading a configuration of the test's own
	# (not /etc/docker/daemon.json) and writing everything, its key too,
	# under the test's folder: no network of its own, no firewall rules,
	# the cgroupfs driver under the test's cgroup parent, vfs.
	cat >"$work/daemon.json" <<-EOF
	{
		"hosts": ["unix://$work/docker.sock"],
		"data-root": "$work/docker",
		"exec-root": "$work/exec",
		"pidfile": "$work/docker.pid",
		"deprecated-key-path": "$work/key.json",
		"storage-driver": "vfs",
		"iptables": false,
		"ip6tables": false,
		"bridge": "none",
		"exec-opts": ["native.cgroupdriver=cgroupfs"],
		"cgroup-parent": "$cgroup_parent"
	}
	EOF
	export DOCKER_HOST="unix://$work/docker.sock" DOCKER_CONFIG="$work/docker-client"
	dockerd --config-file "$work/daemon.json" >"$work/dockerd.log" 2>&1 &
	daemon=$!
	up_or_gone() {
		docker version >/dev/null 2>&1 || ! kill -0 "$daemon" 2>/dev/null
	}
	poll 30 up_or_gone || true
	if ! docker version >/dev/null 2>&1; then
		echo "FAILED: dockerd did not start; its log:"
		tail -n 20 "$work/dockerd.log"
		exit 1
	fi
	;;
esac

. "$here/readme.sh"
. "$here/checks.sh"

# A seccomp profile in the form both engines read, that refuses clone (and
# clone3, which the C library then replaces by clone): the probe runs, and
# answers no.
cp "$here/../engine/no-clone.json" "$work/"
refused="forkcheck: fork failed: Operation not permitted"

# start NAME IMAGE [OPTION...]: a container that runs in the background, its
# health checked every second (Docker; podman checks when asked, below) and
# turning unhealthy at the first failure, rather than the README's 30 s x 3.
start() {
	name=$1 image=$2
	shift 2
	if [ "$engine" = docker ]; then
		set -- --health-interval 1s --health-retries 1 "$@"
	fi
	succeeds docker run --detach --name "$name" "$@" "$image"
}

# health CONTAINER STATUS [LINE]: the container turns healthy or unhealthy,
# and its health log holds the probe's line (none when healthy). podman, with
# no systemd to time its checks, is asked to check now: `podman healthcheck
# run` is silent with status 0, or says "unhealthy" with 1. Its complaints
# about timers on standard error are not the answer.
health() {
	container=$1 want=$2 line=${3:-}
	if [ "$engine" = docker ]; then
		settled() {
			! state=$(docker inspect --format '{{.State.Health.Status}}' "$container" 2>&1) ||
			    [ "$state" != starting ]
		}
		poll 60 settled || true
		answer=ok
	else
		status=0
		out=$(podman healthcheck run "$container" 2>/dev/null) || status=$?
		case $want/$out/$status in
		healthy//0 | unhealthy/unhealthy/1) answer=ok ;;
		*) answer="healthcheck run printed [$out], status $status" ;;
		esac
		state=$(podman inspect --format '{{.State.Health.Status}}' "$container" 2>&1)
	fi
	logged=$(docker inspect --format '{{range .State.Health.Log}}{{.Output}}{{end}}' "$container" 2>&1 |
	    sort -u | sed '/^$/d')
	if [ "$answer" = ok ] && [ "$state" = "$want" ] && [ "$logged" = "$line" ]; then
		echo "ok: $container is $want${line:+, and its health log says: $line}"
	else
		echo "FAILED: $container: $answer; state $state, expected $want; health log [$logged], expected [$line]"
		failed=1
	fi
}

# probe_image_session: the README's image that holds only the probe, laid
# out as the README lays it out (the Dockerfile in image/, beside the
# build), and the README's session after its Dockerfile, run there.
probe_image_session() {
	readme_probe_dockerfile | context probe-image/image
	mkdir "$work/probe-image/build"
	cp "$probe" "$work/probe-image/build/forkcheck"
	cd "$work/probe-image/image"
	readme_probe_session >"$work/session"
	session "$work/session"
}

# context NAME FILE...: a build context in $work/NAME holding the files,
# its Dockerfile from standard input.
context() {
	dir=$work/$1
	shift
	mkdir -p "$dir"
	for f; do
		cp "$f" "$dir/"
	done
	cat >"$dir/Dockerfile"
}

# readme_build TAG: builds the context in this folder with the README's
# command for this engine, tagged TAG.
readme_build() {
	command=$(readme_build_command "${engine%%-*}" "$1")
	[ -n "$command" ] || { echo "FAILED: the README says no command that builds with ${engine%%-*}"; exit 1; }
	succeeds sh -c "$command"
}

# The README's image around a service, with the stand-in as my-service.
build_service_image() {
	readme_service_dockerfile | context health-check "$probe" "$service"
	cd "$work/health-check"
	mv "$(basename "$service")" my-service
	grep -q HEALTHCHECK Dockerfile || { echo "FAILED: the README's image around a service has no HEALTHCHECK"; exit 1; }
	readme_build my-service
}

# in_copy DIR WANT: in a copy of the tree as a fresh clone has it, made in
# DIR where there is none yet, the README's block that WANT finds, run there
# as it stands; its lines for another engine than this test's are left out.
in_copy() {
	[ -d "$1" ] || sh "$here/copy-tree.sh" "$src" "$1"
	other=docker
	[ "${engine%%-*}" != docker ] || other=podman
	command=$(readme_block "$2" | grep -v "^$other ")
	[ -n "$command" ] || { echo "FAILED: no block in the README like: $2"; exit 1; }
	was=$(pwd)
	cd "$1"
	succeeds sh -c "$command"
	cd "$was"
}

# clone DIR: a copy of the tree as a fresh clone has it, configured in
# DIR/build.
clone() {
	sh "$here/copy-tree.sh" "$src" "$1"
	cmake -S "$1" -B "$1/build" -DBUILD_TESTING=OFF -DFORKCHECK_BENCH=OFF >/dev/null
}
