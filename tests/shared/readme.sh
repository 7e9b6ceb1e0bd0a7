# Shared by the tests that take the examples of the README and of docs/ as
# they write them: what each of their blocks is, said once. Needs src set,
# the tree.

# readme_block WANT: the README's one code block whose first line matches the
# regular expression WANT. readme_block_holding WANT LINE: the one such block
# that has LINE, a fixed string, as a line of its own. doc_block FILE WANT and
# doc_block_holding FILE WANT LINE: the same in FILE, a path in the tree
# (docs/release.md, say). Where there is no such block, or more than one, the
# test fails there, saying so: it is ended from its own shell ($$), since
# these run in command substitutions and pipelines, whose exit would end only
# themselves.
readme_block() {
	doc_block_holding README.md "$1" ""
}
readme_block_holding() {
	doc_block_holding README.md "$1" "$2"
}
doc_block() {
	doc_block_holding "$1" "$2" ""
}
doc_block_holding() {
	WANT=$2 HOLDING=$3 awk -f "$src/tests/shared/readme-block.awk" "$src/$1" && return
	kill -s TERM $$
	exit 1
}

# The image that holds only the probe: its Dockerfile, and the session shown
# after it.
readme_probe_dockerfile() {
	readme_block_holding '^FROM scratch$' 'ENTRYPOINT ["/forkcheck"]' | sed -n '/^$/q;p'
}
readme_probe_session() {
	readme_block_holding '^FROM scratch$' 'ENTRYPOINT ["/forkcheck"]' | sed -n '/^\$ /,$p'
}

# The image built from scratch around a service, with the probe as its
# health check.
readme_service_dockerfile() {
	readme_block_holding '^FROM scratch$' 'COPY my-service /my-service'
}

# readme_build_command ENGINE TAG: the README's command that builds its image
# around a service with docker or podman, tagged TAG.
readme_build_command() {
	readme_block '^docker build -t my-service \.$' | grep "^$1 build " | sed "s/ -t my-service / -t $2 /"
}

# readme_staged_dockerfile IMAGE: the multi-stage build that takes the probe
# from IMAGE, for the README's forkcheck:VERSION.
readme_staged_dockerfile() {
	readme_block_holding '^FROM forkcheck:' 'ENTRYPOINT ["/my-service"]' | sed "s,^FROM forkcheck:[^ ]*,FROM $1,"
}

# readme_unit ROOT PROBE SERVICE: the README's systemd unit in ROOT, as
# my-service.service, with the probe where the README's install puts it and
# the service where the unit names it; sets unit to its text. starved_unit
# ROOT then adds starved.service, the same unit as a user that runs nothing
# else, so that its one process is the probe, with a limit of one process.
readme_unit() {
	unit=$(readme_block '^\[Service\]')
	echo "$unit" | grep -q '^ExecCondition=' || { echo "FAILED: no unit with ExecCondition in the README"; exit 1; }
	prefix=$(readme_block '^cmake .* && cmake --install build --prefix ' | sed -n 's/.* --prefix //p')
	[ -n "$prefix" ] || { echo "FAILED: no install command with a prefix in the README"; exit 1; }
	install -D -m 0755 "$2" "$1$prefix/bin/forkcheck"
	install -D -m 0755 "$3" "$1$(echo "$unit" | sed -n 's/^ExecStart=//p')"
	mkdir -p "$1/etc/systemd/system"
	echo "$unit" >"$1/etc/systemd/system/my-service.service"
}
starved_unit() {
	chroot "$1" id -u starved >/dev/null 2>&1 || chroot "$1" useradd --system --no-create-home starved
	printf '%s\nUser=starved\nLimitNPROC=1\n' "$unit" >"$1/etc/systemd/system/starved.service"
}

# readme_pod: the README's Pod whose service's image holds the probe.
readme_pod() {
	readme_block_holding '^apiVersion: v1$' '          command: ["/forkcheck"]'
}

# readme_refused_pod: that Pod, named refused, with a seccomp profile
# as Kubernetes names one for a pod (no-clone.json, below the kubelet's
# profile folder: podman kube play --seccomp-profile-root).
readme_refused_pod() {
	readme_pod | sed 's/^  name: my-service$/  name: refused\
  annotations:\
    seccomp.security.alpha.kubernetes.io\/pod: localhost\/no-clone.json/'
}

# kube_copier_dockerfile: the init container's image of docs/kubernetes.md,
# for its forkcheck:VERSION; kube_init_pod SERVICE-IMAGE: its Pod with that
# init container, named init, around SERVICE-IMAGE.
kube_copier_dockerfile() {
	doc_block_holding docs/kubernetes.md '^FROM forkcheck:' 'COPY cp /cp'
}
kube_init_pod() {
	doc_block_holding docs/kubernetes.md '^apiVersion: v1$' '  initContainers:' | sed "s/^  name: my-service$/  name: init/; s/^\( *image: \)my-service$/\1$1/"
}

