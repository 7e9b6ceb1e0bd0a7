#!/bin/sh
# Builds the README's images in a real container engine, podman with runc,
# and runs them as the README says.
#   engine.sh SOURCE BUILD PROBE SERVICE probe-image
#       the image that holds only the probe: the README's session, then under
#       a seccomp profile that refuses clone, and locked down
#   engine.sh SOURCE BUILD PROBE SERVICE health-check
#       the image around a service (SERVICE, a stand-in that only waits) with
#       the probe as its health check, and the compose file's check
#   engine.sh SOURCE BUILD PROBE SERVICE image
#       the image target's archive: loaded, run, its labels, and the README's
#       multi-stage build that takes the probe from it
#   engine.sh SOURCE BUILD PROBE SERVICE image-reproducible
#       two clones in different folders make the same image id
# Each run keeps its images and containers in a store of its own, removed at
# the end whatever the outcome, and never touches the caller's.
set -eu
src=$1 build=$2 probe=$3 service=$4 case=$5
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v podman >/dev/null; then
	echo "skip: podman is not installed (Debian: podman and runc)"
	exit 77
fi

work=$(mktemp -d)
api=
cleanup() {
	[ -z "$api" ] || kill "$api" 2>/dev/null || true
	podman rm --all --force --time 0 >/dev/null 2>&1 || true
	rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# podman's default resource limits for a container may be above what this
# process may have, and then runc cannot set them: give containers ours, at
# most 1024. No systemd runs here to manage cgroups or log events.
own_limit() {
	awk -v name="$1" '$0 ~ "^" name " " { soft = $(NF - 2); print (soft == "unlimited" || soft + 0 > 1024) ? 1024 : soft }' \
	    /proc/self/limits
}
files=$(own_limit "Max open files") processes=$(own_limit "Max processes")
cat >"$work/containers.conf" <<EOF
[containers]
default_ulimits = ["nofile=$files:$files", "nproc=$processes:$processes"]
[engine]
cgroup_manager = "cgroupfs"
events_logger = "file"
tmp_dir = "$work/tmp"
EOF
# vfs keeps layers as plain folders: nothing is mounted, so removing the
# folder removes the store.
cat >"$work/storage.conf" <<EOF
[storage]
driver = "vfs"
graphroot = "$work/store"
runroot = "$work/run"
EOF
export CONTAINERS_CONF="$work/containers.conf" CONTAINERS_STORAGE_CONF="$work/storage.conf"

# The README speaks docker; podman takes the same commands. Built in Docker's
# format, which keeps HEALTHCHECK (the OCI format has no field for it).
mkdir "$work/bin"
cat >"$work/bin/docker" <<'EOF'
#!/bin/sh
if [ "$1" = build ]; then
	shift
	exec podman build --format docker "$@"
fi
exec podman "$@"
EOF
chmod +x "$work/bin/docker"
PATH="$work/bin:$PATH"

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

# start NAME IMAGE [OPTION...]: a container that runs in the background.
# Without systemd podman complains on standard error that it cannot set
# timers for the health check; that is not a failure.
start() {
	name=$1 image=$2
	shift 2
	succeeds podman run --detach --name "$name" "$@" "$image"
}

# health CONTAINER STATUS: `podman healthcheck run` answers as the status
# says (healthy: silent, 0; unhealthy: "unhealthy", 1), and the container's
# state agrees. Without systemd podman complains about its timers on
# standard error, which is not the answer.
health() {
	status=0
	out=$(podman healthcheck run "$1" 2>/dev/null) || status=$?
	state=$(podman inspect --format '{{.State.Health.Status}}' "$1" 2>/dev/null)
	case $2 in
	healthy) want_out="" want_status=0 ;;
	unhealthy) want_out=unhealthy want_status=1 ;;
	esac
	if [ "$out" = "$want_out" ] && [ "$status" = "$want_status" ] && [ "$state" = "$2" ]; then
		echo "ok: $1 is $2"
	else
		echo "FAILED: $1: healthcheck run printed [$out], status $status; state $state; expected $2"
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

case $case in
probe-image)
	readme_block '^FROM scratch$' | sed -n '/^$/q;p' | context probe-image "$probe"
	cd "$work/probe-image"
	# Each "$ " line of the README's session, run with sh, prints the lines
	# shown below it; where none are shown (a build), it only has to succeed.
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

	expect "" 0 podman run --rm forkcheck
	cat >"$work/no-clone.json" <<'EOF'
{
	"defaultAction": "SCMP_ACT_ALLOW",
	"syscalls": [
		{"names": ["clone", "clone3"], "action": "SCMP_ACT_ERRNO", "errnoRet": 1}
	]
}
EOF
	expect "forkcheck: fork failed: Operation not permitted" 1 \
	    podman run --rm --security-opt "seccomp=$work/no-clone.json" forkcheck
	expect "" 0 podman run --rm --read-only --cap-drop all --network none forkcheck
	;;
health-check)
	readme_block '^FROM scratch$' 2 | context health-check "$probe" "$service"
	cd "$work/health-check"
	mv "$(basename "$service")" my-service
	grep -q HEALTHCHECK Dockerfile || { echo "FAILED: the README's second image has no HEALTHCHECK"; exit 1; }
	succeeds docker build --tag my-service .
	start served my-service
	health served healthy
	# One process, the service's, leaves no room for the check. (A limit of
	# two, room for the probe but not its child, is not tested: runc itself
	# then fails at times to start the service.)
	start starved my-service --pids-limit 1
	health starved unhealthy

	# Compose hands its health check to the engine's API as the list it was
	# given, exec form and all. (Debian's podman-compose would turn the list
	# into a shell command, which no image without a shell can run, so the
	# test speaks to the API, Docker's, which podman serves, as compose does.)
	readme_block '^services:' >"$work/compose.yaml"
	field() { sed -n "s/^ *$1: *//p" "$work/compose.yaml"; }
	seconds() { echo "${1%s}000000000"; }
	check=$(field test)
	case $check in
	'["CMD", '*) ;;
	*) echo "FAILED: the README's compose health check is not in exec form: $check"; failed=1 ;;
	esac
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
	;;
image)
	succeeds cmake --build "$build" --target image
	tar=$(echo "$build"/forkcheck-*-image.tar)
	version=$(basename "$tar" -image.tar)
	version=${version#forkcheck-}
	succeeds docker load -i "$tar"
	expect "" 0 podman run --rm "forkcheck:$version"
	expect "forkcheck: fork failed: Resource temporarily unavailable" 1 \
	    podman run --rm --pids-limit 1 "forkcheck:$version"
	expect "/forkcheck" 0 podman image inspect --format '{{join .Config.Entrypoint " "}}' "forkcheck:$version"
	for label in "title=forkcheck" "version=$version" "licenses=ISC"; do
		expect "${label#*=}" 0 podman image inspect \
		    --format "{{index .Labels \"org.opencontainers.image.${label%%=*}\"}}" "forkcheck:$version"
	done
	expect "1" 0 podman image inspect --format '{{len .RootFS.Layers}}' "forkcheck:$version"

	readme_block '^FROM forkcheck:' | sed "s/^FROM forkcheck:[^ ]*/FROM forkcheck:$version/" |
	    context multi-stage "$service"
	cd "$work/multi-stage"
	mv "$(basename "$service")" my-service
	succeeds docker build --pull=never --tag staged .
	start staged staged
	health staged healthy
	;;
image-reproducible)
	if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
		echo "skip: the source is not a git checkout, so its files cannot be listed for a clone"
		exit 77
	fi
	for tree in a "b/somewhat/deeper"; do
		mkdir -p "$work/$tree"
		git -C "$src" ls-files -z --cached --others --exclude-standard | (cd "$src" && xargs -0 cp --parents -t "$work/$tree")
		cmake -S "$work/$tree" -B "$work/$tree/build" -DBUILD_TESTING=OFF -DFORKCHECK_BENCH=OFF >/dev/null
		cmake --build "$work/$tree/build" --target image >/dev/null
		podman load --quiet -i "$work/$tree"/build/forkcheck-*-image.tar >/dev/null
	done
	ids=$(podman images --quiet --no-trunc | sort -u)
	if [ "$(echo "$ids" | wc -l)" -eq 1 ]; then
		echo "ok: both clones make the image $ids"
	else
		echo "FAILED: the two clones made different images: $ids"
		failed=1
	fi
	;;
*)
	echo "usage: engine.sh SOURCE BUILD PROBE SERVICE probe-image|health-check|image|image-reproducible" >&2
	exit 2
	;;
esac
exit $failed
