#!/bin/sh
# The image that holds only the probe: the README's session, then under a
# seccomp profile that refuses clone, and locked down.
#   probe-image.sh SOURCE BUILD PROBE SERVICE ENGINE (lib.sh says more)
. "$(dirname "$0")/lib.sh"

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
exit $failed
