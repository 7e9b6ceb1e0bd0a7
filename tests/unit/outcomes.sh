#!/bin/sh
# The README's table of outcomes says what the manual says, as pairs of a
# line on standard error and an exit status: the manual's DIAGNOSTICS, each
# with status 1, and its EXIT STATUS's others, each with no line.
#   outcomes.sh SOURCE
set -eu
src=$1
readme=$(sed -n '/^| Outcome | Standard error | Exit status |$/,/^$/p' "$src/README.md" | sed '1,2d; /^$/d' |
    awk -F' \\| ' '{ line = $2; gsub("`", "", line); print line " | " $3 + 0 }' | sort -u)
manual=$( {
	sed -n '/^\.Sh DIAGNOSTICS$/,/^\.El$/p' "$src/forkcheck.1" |
	    sed -n 's/^\.It "\([^"]*\)" Ns Ar \(.*\)$/\1<\2> | 1/p; s/^\.It "\([^"]*\)"$/\1 | 1/p'
	sed -n '/^\.Sh EXIT STATUS$/,/^\.El$/p' "$src/forkcheck.1" | sed -n 's/^\.It \([0-9]*\)$/nothing | \1/p' |
	    grep -v ' | 1$'
} | sort -u)
[ -n "$readme" ] || { echo "no table of outcomes in the README"; exit 1; }
if [ "$readme" = "$manual" ]; then
	echo "the README's table and the manual agree:"
	echo "$readme" | sed 's/^/  /'
else
	echo "the README's table (-) and the manual (+) differ:"
	printf '%s\n' "$readme" >"${TMPDIR:-/tmp}/outcomes.$$.readme"
	printf '%s\n' "$manual" | diff "${TMPDIR:-/tmp}/outcomes.$$.readme" - || true
	rm -f "${TMPDIR:-/tmp}/outcomes.$$.readme"
	exit 1
fi
