#!/bin/sh
# Runs the README's commands that build, run, install and pack the probe,
# each in a copy of the tree as a fresh clone has it.
#   readme-commands.sh SOURCE commands
#       in a copy of the tree as a fresh clone has it, the README's command
#       that builds and runs the probe answers 0, its package command
#       writes the files it names, and its test command is what CI runs
#   readme-commands.sh SOURCE install
#       the Install command, in a copy of the tree as a fresh clone has it,
#       with a prefix of the test's own, lays out the files the README
#       lists and no others
set -eu
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# dash runs no EXIT trap when a signal ends it; exiting from these does.
trap 'exit 143' INT TERM

. "$src/tests/shared/readme.sh"

case $2 in
commands)
	sh "$src/tests/shared/copy-tree.sh" "$src" "$work/clone"
	cd "$work/clone"
	# in_clone WANT: the README's block that WANT finds, run there as it stands.
	in_clone() {
		command=$(readme_block "$1")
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
	[ "$(readme_block '^cmake .* && ctest --test-dir build .*--output-on-failure$')" = "$(tail -n 1 "$src/.ci/run")" ] ||
	    { echo "CI does not run the README's test command"; exit 1; }
	echo "ok: CI runs the README's test command"
	;;
install)
	command=$(readme_block '^cmake .* && cmake --install build --prefix /usr/local$')
	sh "$src/tests/shared/copy-tree.sh" "$src" "$work/clone"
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
*)
	echo "usage: readme-commands.sh SOURCE commands|install" >&2
	exit 2
	;;
esac
