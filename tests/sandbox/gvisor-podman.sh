#!/bin/sh
# gVisor through podman, as docs/sandboxes.md runs it, with the README's
# image that holds only the probe: runsc's flags given with --runtime-flag,
# its seccomp profile, and RLIMIT_NPROC, which binds root in gVisor and not
# in runc.
#   gvisor-podman.sh SOURCE BUILD PROBE SERVICE
# podman is set up as the engine tests set it up (engine/lib.sh), in
# namespaces of the test's own, with a store and configuration of its own.
here=$(cd "$(dirname "$0")/../shared" && pwd)
. "$here/shell.sh"
command -v runsc >/dev/null || skip "runsc is not installed (Debian: runsc)"
set -- "$@" podman-runc
. "$(dirname "$0")/../engine/lib.sh"
. "$here/../sandbox/session.sh"
# runsc's sandbox, which keeps no capability to read any folder, makes its
# root in TMPDIR: the work folder must let it through.
chmod 0711 "$work"

# The page's commands name podman itself: their containers run under the
# test's cgroup parent too, and keep the open-files limit of the test's
# containers.conf, which podman drops for its own default (more than this
# process may have: runc then cannot set it) when a command gives --ulimit.
cat >"$work/bin/podman" <<EOF
#!/bin/sh
run=
for arg; do
	shift
	set -- "\$@" "\$arg"
	if [ -z "\$run" ] && [ "\$arg" = run ]; then
		run=1
		set -- "\$@" --cgroup-parent "/$cgroup_parent" --ulimit "nofile=$files:$files"
	fi
done
exec /usr/bin/podman "\$@"
EOF
chmod +x "$work/bin/podman"

readme_probe_dockerfile | context probe-image "$probe"
cd "$work/probe-image"
succeeds podman build -t forkcheck .
cd "$work"
page_block '^[{]$' >no-clone.json
page_session "$(page_block '^\$ podman --runtime /usr/bin/runsc ')"
# Without the flag, the profile is ignored.
answers "" 0 podman --runtime /usr/bin/runsc --runtime-flag network=none run --rm --security-opt seccomp=no-clone.json forkcheck
exit $failed
