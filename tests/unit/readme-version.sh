#!/bin/sh
# The README and the pages of docs/ show the version in their examples (file
# names, tags, the note): every one of them is this one, and the README
# shows it.
#   readme-version.sh SOURCE VERSION
cd "$1" || exit 1
for page in README.md docs/*.md; do
	shown=$(grep -o 'forkcheck[-_:][0-9][0-9.]*[0-9]\|"version":"[^"]*"' "$page" |
	    sed 's/^forkcheck.//; s/^"version":"//; s/"$//' | sort -u)
	[ -z "$shown" ] && [ "$page" != README.md ] || [ "$shown" = "$2" ] ||
	    { echo "$page shows the versions [$shown]; this is $2"; exit 1; }
done
echo "ok: every version shown is $2"
