#!/bin/sh
# Builds the README's images in real container engines and runs them as the
# README says.
#   engine.sh SOURCE BUILD PROBE SERVICE ENGINE CASE
# ENGINE: podman-runc, podman-crun (podman with that runtime), or docker (a
# dockerd of the test's own). CASE:
#   probe-image         the image that holds only the probe: the README's
#                       session, then under a seccomp profile that refuses
#                       clone, and locked down
#   health-check        the image around a service (SERVICE, a stand-in that
#                       only waits) with the probe as its health check:
#                       healthy, and unhealthy with the probe's own line in
#                       its health log where clone is refused
#   compose             the README's compose file's health check
#   image               the image target's archive: loaded, run as
#                       forkcheck:VERSION with no registry, its labels, and the
#                       README's multi-stage build that takes the probe from it
#   image-reproducible  two clones in different folders make the same image id
#   oci-registry        (docker) the image for every machine: the same archive
#                       from two folders, pushed with skopeo to a registry of
#                       the test's own, each machine's image pulled and its
#                       probe run (under qemu-user where foreign), and this
#                       machine's pulled and run by Docker
# Each run keeps its images, containers and daemon in a folder of its own,
# removed at the end whatever the outcome, and never touches the caller's.
set -eu
src=$1 build=$2 probe=$3 service=$4 engine=$5 case=$6
here=$(cd "$(dirname "$0")" && pwd)
skip() {
	echo "skip: $1"
	exit 77
}

case $engine in
podman-runc | podman-crun)
	runtime=${engine#podman-}
	command -v podman >/dev/null || skip "podman is not installed (Debian: podman and $runtime)"
	command -v "$runtime" >/dev/null || skip "$runtime is not installed (Debian: $runtime)"
	# crun refuses cgroups in hybrid mode, a cgroup2 hierarchy mounted
	# beside the v1 controllers, as on these machines. In a mount namespace
	# of the test's own, without that mount, it runs.
	if [ "$runtime" = crun ] && [ -z "${FORKCHECK_OWN_MOUNTS:-}" ] &&
	    grep -q ' - cgroup2 ' /proc/self/mountinfo && grep -q ' - cgroup ' /proc/self/mountinfo; then
		command -v unshare >/dev/null || skip "crun needs cgroups v1 alone here, and unshare is missing"
		FORKCHECK_OWN_MOUNTS=1 exec unshare --mount --propagation private -- sh "$0" "$@"
	fi
	if [ -n "${FORKCHECK_OWN_MOUNTS:-}" ]; then
		for hybrid in $(awk '$0 ~ / - cgroup2 / { print $5 }' /proc/self/mountinfo); do
			umount "$hybrid" || skip "crun refuses cgroups in hybrid mode, and $hybrid cannot be unmounted here"
		done
	fi
	;;
docker)
	command -v dockerd >/dev/null || skip "dockerd is not installed (Debian: docker.io)"
	command -v docker >/dev/null || skip "the docker client is not installed (Debian: docker.io)"
	;;
*)
	echo "usage: engine.sh SOURCE BUILD PROBE SERVICE podman-runc|podman-crun|docker CASE" >&2
	exit 2
	;;
esac

work=$(mktemp -d)
api= daemon= registry=
cleanup() {
	[ -z "$api" ] || kill "$api" 2>/dev/null || true
	[ -z "$registry" ] || kill "$registry" 2>/dev/null || true
	if [ -n "$daemon" ]; then
		docker rm --force $(docker ps --all --quiet) >/dev/null 2>&1 || true
		kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null || true
		# Whatever the daemon left mounted in its folders.
		awk -v w="$work" 'index($5, w) == 1 { print $5 }' /proc/self/mountinfo | sort -r |
		    while read -r m; do umount -l "$m" 2>/dev/null || true; done
	else
		podman rm --all --force --time 0 >/dev/null 2>&1 || true
	fi
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' INT TERM
mkdir "$work/bin"
PATH="$work/bin:$PATH"

case $engine in
podman-*)
	# podman's default resource limits for a container may be above what
	# this process may have, and then the runtime cannot set them: give
	# containers ours, at most 1024. No systemd runs here to manage cgroups
	# or log events.
	own_limit() {
		awk -v name="$1" '$0 ~ "^" name " " { soft = $(NF - 2); print (soft == "unlimited" || soft + 0 > 1024) ? 1024 : soft }' \
		    /proc/self/limits
	}
	files=$(own_limit "Max open files") processes=$(own_limit "Max processes")
	cat >"$work/containers.conf" <<-EOF
	[containers]
	default_ulimits = ["nofile=$files:$files", "nproc=$processes:$processes"]
	[engine]
	cgroup_manager = "cgroupfs"
	events_logger = "file"
	runtime = "$runtime"
	tmp_dir = "$work/tmp"
	EOF
	# vfs keeps layers as plain folders: nothing is mounted, so removing the
	# folder removes the store.
	cat >"$work/storage.conf" <<-EOF
	[storage]
	driver = "vfs"
	graphroot = "$work/store"
	runroot = "$work/run"
	EOF
	export CONTAINERS_CONF="$work/containers.conf" CONTAINERS_STORAGE_CONF="$work/storage.conf"
	# The README speaks docker; podman takes the same commands. Built in
	# Docker's format, which keeps HEALTHCHECK (the OCI format has no field
	# for it).
	cat >"$work/bin/docker" <<-'EOF'
	#!/bin/sh
	if [ "$1" = build ]; then
		shift
		exec podman build --format docker "$@"
	fi
	exec podman "$@"
	EOF
	chmod +x "$work/bin/docker"
	;;
docker)
	# A daemon of the test's own, everything under the test's folder: no
	# network of its own, no firewall rules, the cgroupfs driver, vfs.
	export DOCKER_HOST="unix://$work/docker.sock"
	dockerd --host "$DOCKER_HOST" --data-root "$work/docker" --exec-root "$work/exec" \
	    --pidfile "$work/docker.pid" --storage-driver vfs --iptables=false --ip6tables=false \
	    --bridge=none --exec-opt native.cgroupdriver=cgroupfs >"$work/dockerd.log" 2>&1 &
	daemon=$!
	tries=0
	until docker version >/dev/null 2>&1; do
		tries=$((tries + 1))
		if [ $tries -ge 300 ] || ! kill -0 "$daemon" 2>/dev/null; then
			echo "FAILED: dockerd did not start; its log:"
			tail -n 20 "$work/dockerd.log"
			exit 1
		fi
		sleep 0.1
	done
	;;
esac

# The README's code block whose first line matches $1 (the $2-th such).
readme_block() {
	awk -v want="$1" -v nth="${2:-1}" -f "$here/readme-block.awk" "$src/README.md"
}

failed=0
# expect OUTPUT STATUS COMMAND...: what the command prints, both streams
# together, and its exit status.
expect() {
	want=$1 want_status=$2
	shift 2
	status=0
	out=$("$@" 2>&1) || status=$?
	if [ "$out" = "$want" ] && [ "$status" = "$want_status" ]; then
		echo "ok: $*"
	else
		printf 'FAILED: %s\n  printed: [%s], status %s\n  expected: [%s], status %s\n' \
		    "$*" "$out" "$status" "$want" "$want_status"
		failed=1
	fi
}

# succeeds COMMAND...: the command exits 0; what it prints is shown only
# when it does not.
succeeds() {
	if "$@" >"$work/log" 2>&1; then
		echo "ok: $*"
	else
		echo "FAILED: $*"
		cat "$work/log"
		failed=1
	fi
}

# A seccomp profile in the form both engines read, that refuses clone (and
# clone3, which the C library then replaces by clone): the probe runs, and
# answers no.
cat >"$work/no-clone.json" <<'EOF'
{
	"defaultAction": "SCMP_ACT_ALLOW",
	"syscalls": [
		{"names": ["clone"], "action": "SCMP_ACT_ERRNO", "errnoRet": 1},
		{"names": ["clone3"], "action": "SCMP_ACT_ERRNO", "errnoRet": 38}
	]
}
EOF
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
		tries=0
		while state=$(docker inspect --format '{{.State.Health.Status}}' "$container" 2>&1) &&
		    [ "$state" = starting ] && [ $tries -lt 600 ]; do
			sleep 0.1
			tries=$((tries + 1))
		done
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

# The README's image around a service, with the stand-in as my-service.
build_service_image() {
	readme_block '^FROM scratch$' 2 | context health-check "$probe" "$service"
	cd "$work/health-check"
	mv "$(basename "$service")" my-service
	grep -q HEALTHCHECK Dockerfile || { echo "FAILED: the README's second image has no HEALTHCHECK"; exit 1; }
	succeeds docker build --tag my-service .
}

# clone DIR: a copy of the tree's files as git lists them, configured in
# DIR/build.
clone() {
	if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
		skip "the source is not a git checkout, so its files cannot be listed for a clone"
	fi
	mkdir -p "$1"
	git -C "$src" ls-files -z --cached --others --exclude-standard | (cd "$src" && xargs -0 cp --parents -t "$1")
	cmake -S "$1" -B "$1/build" -DBUILD_TESTING=OFF -DFORKCHECK_BENCH=OFF >/dev/null
}

case $case in
probe-image)
	# As the README lays it out: the Dockerfile in image/, beside the build.
	readme_block '^FROM scratch$' | sed -n '/^$/q;p' | context probe-image/image
	mkdir "$work/probe-image/build"
	cp "$probe" "$work/probe-image/build/forkcheck"
	cd "$work/probe-image/image"
	# Each "$ " line of the README's session, run with sh, prints the lines
	# shown below it; where none are shown, it only has to succeed.
	readme_block '^FROM scratch$' | sed -n '/^\$ /,$p' >"$work/session"
	[ -s "$work/session" ] || { echo "FAILED: no session after the first image in the README"; exit 1; }
	echo '$ ' >>"$work/session" # ends the last command
	command= shown=
	while IFS= read -r line; do
		case $line in
		'$ '*)
			if [ -n "$command" ] && [ -n "$shown" ]; then
				expect "$shown" 0 sh -c "$command"
			elif [ -n "$command" ]; then
				succeeds sh -c "$command"
			fi
			command=${line#\$ } shown=
			;;
		*) shown=${shown:+$shown
}$line ;;
		esac
	done <"$work/session"

	expect "" 0 docker run --rm forkcheck
	expect "$refused" 1 docker run --rm --security-opt "seccomp=$work/no-clone.json" forkcheck
	expect "" 0 docker run --rm --read-only --cap-drop all --network none forkcheck
	;;
health-check)
	build_service_image
	start served my-service
	health served healthy
	start refused my-service --security-opt "seccomp=$work/no-clone.json"
	health refused unhealthy "$refused"
	;;
compose)
	build_service_image
	readme_block '^services:' >"$work/health-check/compose.yaml"
	check=$(sed -n 's/^ *test: *//p' "$work/health-check/compose.yaml")
	case $check in
	'["CMD", '*) ;;
	*) echo "FAILED: the README's compose health check is not in exec form: $check"; exit 1 ;;
	esac
	if [ "$engine" = docker ]; then
		command -v docker-compose >/dev/null || skip "docker-compose is not installed (Debian: docker-compose)"
		# The README's file as it stands, its interval shortened by an
		# override file, as compose merges them.
		cat >"$work/health-check/compose.override.yaml" <<-'EOF'
		services:
		  my-service:
		    healthcheck:
		      interval: 1s
		      retries: 1
		EOF
		succeeds docker-compose --project-name forkcheck --file compose.yaml --file compose.override.yaml up --detach
		health "$(docker-compose --project-name forkcheck --file compose.yaml ps --quiet my-service)" healthy
		docker-compose --project-name forkcheck --file compose.yaml down --timeout 0 >/dev/null 2>&1 || true
	else
		# Compose hands its health check to the engine's API as the list it
		# was given, exec form and all. (Debian's podman-compose would turn
		# the list into a shell command, which no image without a shell can
		# run, so the test speaks to the API, Docker's, which podman serves,
		# as compose does.)
		field() { sed -n "s/^ *$1: *//p" "$work/health-check/compose.yaml"; }
		seconds() { echo "${1%s}000000000"; }
		podman system service --time=0 "unix://$work/api.sock" 2>"$work/api.log" &
		api=$!
		tries=0
		until [ -S "$work/api.sock" ] || [ $tries -ge 100 ]; do
			sleep 0.1
			tries=$((tries + 1))
		done
		body='{"Image": "my-service", "Healthcheck": {"Test": '$check', "Interval": '$(seconds "$(field interval)")', "Timeout": '$(seconds "$(field timeout)")'}}'
		succeeds curl --fail --silent --show-error --unix-socket "$work/api.sock" \
		    -H 'Content-Type: application/json' -d "$body" 'http://engine/v1.41/containers/create?name=composed'
		succeeds curl --fail --silent --show-error --unix-socket "$work/api.sock" -X POST \
		    http://engine/v1.41/containers/composed/start
		health composed healthy
	fi
	;;
image)
	command -v podman >/dev/null || skip "the image target builds with podman, which is not installed"
	succeeds cmake --build "$build" --target image
	tar=$(echo "$build"/forkcheck-*-image.tar)
	version=$(basename "$tar" -image.tar)
	version=${version#forkcheck-}
	# Docker reads the archive's tag as forkcheck:VERSION, podman by its full
	# name, which the short name then finds.
	case $engine in
	docker) loaded="forkcheck:$version" ;;
	*) loaded="docker.io/library/forkcheck:$version" ;;
	esac
	expect "Loaded image: $loaded" 0 docker load --quiet -i "$tar"
	expect "" 0 docker run --rm --pull=never "forkcheck:$version"
	expect "forkcheck: fork failed: Resource temporarily unavailable" 1 \
	    docker run --rm --pull=never --pids-limit 1 "forkcheck:$version"
	expect "/forkcheck" 0 docker image inspect --format '{{join .Config.Entrypoint " "}}' "forkcheck:$version"
	for label in "title=forkcheck" "version=$version" "licenses=ISC"; do
		expect "${label#*=}" 0 docker image inspect \
		    --format "{{index .Config.Labels \"org.opencontainers.image.${label%%=*}\"}}" "forkcheck:$version"
	done
	expect "1" 0 docker image inspect --format '{{len .RootFS.Layers}}' "forkcheck:$version"

	readme_block '^FROM forkcheck:' | sed "s/^FROM forkcheck:[^ ]*/FROM forkcheck:$version/" |
	    context multi-stage "$service"
	cd "$work/multi-stage"
	mv "$(basename "$service")" my-service
	succeeds docker build --tag staged .
	start staged staged
	health staged healthy
	;;
image-reproducible)
	for tree in a "b/somewhat/deeper"; do
		clone "$work/$tree"
		cmake --build "$work/$tree/build" --target image >/dev/null
		docker load --quiet -i "$work/$tree"/build/forkcheck-*-image.tar >/dev/null
	done
	ids=$(docker images --quiet --no-trunc | sort -u)
	if [ "$(echo "$ids" | wc -l)" -eq 1 ]; then
		echo "ok: both clones make the image $ids"
	else
		echo "FAILED: the two clones made different images: $ids"
		failed=1
	fi
	;;
oci-registry)
	[ "$engine" = docker ] || { echo "oci-registry is a case for docker" >&2; exit 2; }
	for tool in skopeo docker-registry; do
		command -v $tool >/dev/null || skip "$tool is not installed (Debian: $tool)"
	done
	this=$(uname -m)
	for triplet in $(awk -v this="$this" '!/^#/ && $1 != this { print $2 }' "$src/cmake/machines.txt"); do
		command -v "$triplet-g++" >/dev/null ||
		    skip "no cross compiler g++-$(echo "$triplet" | tr _ -), so no image for every machine"
	done
	for qemu in $(awk -v this="$this" '!/^#/ && $1 != this { print $5 }' "$src/cmake/machines.txt"); do
		command -v "$qemu" >/dev/null || skip "$qemu is not installed (Debian: qemu-user), so foreign probes cannot run here"
	done
	succeeds cmake --build "$build" --target oci
	archive=$(echo "$build"/forkcheck-*-oci.tar)
	version=$(basename "$archive" -oci.tar)
	version=${version#forkcheck-}
	clone "$work/elsewhere"
	(umask 077 && cmake --build "$work/elsewhere/build" --target oci >/dev/null)
	if cmp "$archive" "$work/elsewhere/build/forkcheck-$version-oci.tar"; then
		echo "ok: the same archive, and index, from two folders, the second under umask 077"
	else
		echo "FAILED: two folders made two archives"
		failed=1
	fi

	# A registry of the test's own, on this machine alone.
	port=0
	for try in 1 2 3 4 5; do
		port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 20000))
		mkdir -p "$work/registry"
		printf 'version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\n' \
		    "$work/registry/data" "$port" >"$work/registry/config.yml"
		docker-registry serve "$work/registry/config.yml" >"$work/registry/log" 2>&1 &
		registry=$!
		tries=0
		until curl --silent --fail "http://127.0.0.1:$port/v2/" >/dev/null 2>&1 || [ $tries -ge 100 ] ||
		    ! kill -0 "$registry" 2>/dev/null; do
			sleep 0.1
			tries=$((tries + 1))
		done
		curl --silent --fail "http://127.0.0.1:$port/v2/" >/dev/null 2>&1 && break
		kill "$registry" 2>/dev/null || true
		registry= port=0
	done
	[ "$port" -ne 0 ] || { echo "FAILED: the registry did not start"; cat "$work/registry/log"; exit 1; }
	image=127.0.0.1:$port/forkcheck:$version

	# Published as the README says, to a registry that speaks plain HTTP.
	publish=$(readme_block '^skopeo copy --all ')
	[ -n "$publish" ] || { echo "FAILED: no skopeo copy in the README"; exit 1; }
	publish=$(echo "$publish" | sed "s,docker://REGISTRY/,docker://127.0.0.1:$port/,; s,^skopeo copy ,skopeo copy --dest-tls-verify=false ,")
	# The README's command names the archive as the build folder has it.
	mkdir "$work/publish"
	ln -s "$build" "$work/publish/build"
	cd "$work/publish"
	succeeds sh -c "$publish"
	# machine OCI-ARCHITECTURE QEMU, for each machine of the table.
	machines=$(awk '!/^#/ { sub("/.*", "", $4); print $1, $4, $5 }' "$src/cmake/machines.txt")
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
		    "\"org.opencontainers.image.version\":\"$version\"" '"org.opencontainers.image.licenses":"ISC"'; do
			grep -qF "$want" "$pulled/$config" || { echo "FAILED: $arch: the image's config lacks $want"; failed=1; }
		done
		mkdir "$pulled/root"
		tar -xzf "$pulled/$layer" -C "$pulled/root"
		expect "forkcheck" 0 ls "$pulled/root"
		expect "" 0 $run "$pulled/root/forkcheck"
		[ "$failed" -eq 0 ] || exit 1
	done || failed=1
	succeeds docker pull "$image"
	expect "" 0 docker run --rm --pull=never "$image"
	# The README's multi-stage build, from the registry's image.
	readme_block '^FROM forkcheck:' | sed "s,^FROM forkcheck:[^ ]*,FROM $image," | context from-registry "$service"
	cd "$work/from-registry"
	mv "$(basename "$service")" my-service
	succeeds docker build --tag from-registry .
	start from-registry from-registry
	health from-registry healthy
	;;
*)
	echo "no such case: $case" >&2
	exit 2
	;;
esac
exit $failed
