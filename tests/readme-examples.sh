#!/bin/sh
# Runs the README's examples that need no container engine.
#   readme-examples.sh SOURCE PROBE SERVICE shell-check
#       the shell check, with the probe on PATH, says yes, and no under a
#       limit of one process
#   readme-examples.sh SOURCE PROBE SERVICE commands
#       in a copy of the tree as a fresh clone has it, the README's command
#       that builds and runs the probe answers 0, its package command
#       writes the files it names, and its test command is what CI runs
#   readme-examples.sh SOURCE PROBE SERVICE install
#       the Install command, in a copy of the tree as a fresh clone has it,
#       with a prefix of the test's own, lays out the files the README
#       lists and no others
#   readme-examples.sh SOURCE PROBE SERVICE systemd-unit
#       systemd-analyze verify takes the unit, in a root that holds the
#       probe and a stand-in for the service where the unit names them
set -eu
src=$1 probe=$2 service=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM

. "$(dirname "$0")/readme.sh"

case $4 in
shell-check)
	script=$(readme_block '^#!/bin/sh$')
	[ -n "$script" ] || { echo "no shell check in the README"; exit 1; }
	chmod 755 "$work"
	mkdir "$work/bin"
	cp "$probe" "$work/bin/forkcheck"
	echo "$script" >"$work/check"
	chmod 755 "$work/check"
	# check WANT_STATUS WANT_OUTPUT [COMMAND...]: the script, run by the
	# command (setpriv, prlimit: each executes the next in its place).
	check() {
		want_status=$1 want=$2
		shift 2
		status=0
		out=$(PATH="$work/bin:/usr/bin:/bin" "$@" "$work/check" 2>&1) || status=$?
		[ "$status" -eq "$want_status" ] && [ "$out" = "$want" ] ||
		    { echo "the README's shell check, run by [$*]: status $status, printed [$out]"; exit 1; }
	}
	check 0 ""
	# Under a limit of one process, for a user that runs only the script
	# (any user but root: root is not bound by it), the probe answers.
	limited="prlimit --nproc=1"
	if [ "$(id -u)" -eq 0 ]; then
		user=$((0x7ff00000 + $$ % 65536))
		limited="setpriv --reuid=$user --regid=$user --clear-groups $limited"
	fi
	check 1 "forkcheck: fork failed: Resource temporarily unavailable" $limited
	echo "ok: the README's shell check says yes, and no under a limit of one process"
	;;
commands)
	sh "$(dirname "$0")/copy-tree.sh" "$src" "$work/clone"
	cd "$work/clone"
	# in_clone WANT: the README's block that WANT finds, run there as it stands.
	in_clone() {
		command=$(readme_block "$1")
		[ -n "$command" ] || { echo "no block in the README like: $1"; exit 1; }
		sh -c "$command" >"$work/log" 2>&1 || { echo "\$ $command"; cat "$work/log"; exit 1; }
		echo "ok: $command"
	}
	in_clone '^cmake .* && build/forkcheck; echo '
	[ "$(tail -n 1 "$work/log")" = 0 ] || { echo "it printed:"; cat "$work/log"; exit 1; }
	in_clone '^cmake .* --target package$'
	for file in $(sed -n 's/^writes `\(build\/forkcheck_[^`]*\.deb\)` and `\(build\/[^`]*\.tar\.gz\)`\.$/\1 \2/p' \
	    "$src/README.md"); do
		[ -f "$file" ] || { echo "the README says the package command writes $file; it did not"; ls build; exit 1; }
		echo "ok: it wrote $file, as the README says"
	done
	[ -n "${file:-}" ] || { echo "the README names no files that its package command writes"; exit 1; }
	[ "$(readme_block '^cmake .* && ctest --test-dir build --output-on-failure$')" = "$(tail -n 1 "$src/.ci/run")" ] ||
	    { echo "CI does not run the README's test command"; exit 1; }
	echo "ok: CI runs the README's test command"
	;;
install)
	command=$(readme_block '^cmake .* && cmake --install build --prefix /usr/local$')
	[ -n "$command" ] || { echo "no install command in the README"; exit 1; }
	sh "$(dirname "$0")/copy-tree.sh" "$src" "$work/clone"
	prefix=$work/prefix
	(cd "$work/clone" && sh -c "$(echo "$command" | sed "s,--prefix /usr/local\$,--prefix $prefix,")") \
	    >"$work/install.log" 2>&1 || { echo "\$ $command"; cat "$work/install.log"; exit 1; }
	(cd "$prefix" && find . -type f | sed 's,^\./,,' | sort) >"$work/installed"
	printf '%s\n' bin/forkcheck share/doc/forkcheck/changelog.gz share/doc/forkcheck/copyright \
	    share/lintian/overrides/forkcheck share/man/man1/forkcheck.1.gz >"$work/listed"
	diff "$work/listed" "$work/installed" || { echo "installed (+) against what the README lists (-)"; exit 1; }
	out=$("$prefix/bin/forkcheck" 2>&1) && [ -z "$out" ] || { echo "the installed probe said: $out"; exit 1; }
	echo "ok: $command"
	;;
systemd-unit)
	if ! command -v systemd-analyze >/dev/null; then
		echo "skip: systemd-analyze is not installed (Debian: systemd)"
		exit 77
	fi
	root=$work/root
	mkdir -p "$root/etc/systemd/system" "$root/usr/lib/systemd/system"
	readme_unit "$root" "$probe" "$service"
	# A service depends on the basic targets by default.
	for dir in /usr/lib/systemd/system /lib/systemd/system; do
		[ -d "$dir" ] && cp "$dir"/*.target "$root/usr/lib/systemd/system/" 2>/dev/null && break
	done
	out=$(systemd-analyze verify --root="$root" my-service.service 2>&1) ||
	    { echo "systemd-analyze verify: $out"; exit 1; }
	[ -z "$out" ] || { echo "systemd-analyze verify: $out"; exit 1; }
	echo "ok: systemd-analyze verify takes the unit"
	;;
*)
	echo "usage: readme-examples.sh SOURCE PROBE SERVICE shell-check|commands|install|systemd-unit" >&2
	exit 2
	;;
esac
