#!/bin/sh
# Where Debian's archive cannot be reached (apt pointed at a mirror on a
# closed port of 127.0.0.1, through FORKCHECK_DEBIAN_SOURCES): a cross build
# links the cross compiler's C library, with a note, and succeeds; in the
# release, each cross build says the same, and the release fails, naming for each other machine what apt could not
# fetch, and leaves no release; configured with
# -DFORKCHECK_RELEASE_CROSS_GLIBC=ON it is made, saying so for each, and
# each other machine's package names the cross compiler's C library in its
# Built-Using.
#   release-unreachable.sh SOURCE
set -eu
src=$1
. "$src/tests/shared/shell.sh"
command -v apt-get >/dev/null || skip "no apt-get, through which a cross build fetches Debian's C library"
need_cross_compilers "$src" "which the release needs"
others=$(machine_processors "$src/cmake/machines.txt" "$(uname -m)")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 143' INT TERM
. "$src/tests/shared/checks.sh"

mirror=http://127.0.0.1:9/debian
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$mirror" "$suite" >"$work/unreachable.sources"
export FORKCHECK_DEBIAN_SOURCES="$work/unreachable.sources"
sh "$src/tests/shared/copy-tree.sh" "$src" "$work/tree"
cd "$work/tree"

# A cross build goes on without the archive, with the cross compiler's C
# library, and a note that says so.
processor=$(echo "$others" | head -n 1)
machine_row "$src/cmake/machines.txt" "$processor" machine
cmake -S . -B cross --toolchain "cmake/$machine_triplet.cmake" -DBUILD_TESTING=OFF >/dev/null
status=0
cmake --build cross --target forkcheck >"$work/build.log" 2>&1 || status=$?
expect "note: Debian's archive cannot be reached from here (apt could not fetch $mirror/dists/$suite/InRelease); the $machine_debian_arch probe links the cross compiler's own C library ($(dpkg-query --show --showformat='${Package} ${Version}' "libc6-dev-$machine_debian_arch-cross"))
status 0" 0 sh -c "grep '^note: Debian' '$work/build.log'; echo status $status"

cmake -S . -B build -DBUILD_TESTING=OFF -DFORKCHECK_BENCH=OFF >/dev/null
release() {
	cmake --build build --target release >"$work/build.log" 2>&1 || status=$?
}

# Refused: one line for each other machine, then what to do.
status=0
release
said=$(grep -e '^note: Debian.s archive cannot be reached' -e '^The .* probe was built without' -e '^Build the release again' \
    "$work/build.log" | sed 's/ (libc6-dev-[^)]*)$//')
want=
for processor in $others; do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	want="$want
note: Debian's archive cannot be reached from here (apt could not fetch $mirror/dists/$suite/InRelease); the $machine_debian_arch probe links the cross compiler's own C library"
done
for processor in $others; do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	want="$want
The $machine_debian_arch probe was built without Debian's archive: apt could not fetch $mirror/dists/$suite/InRelease."
done
want="${want#?}
Build the release again where Debian's archive can be reached, or configure with -DFORKCHECK_RELEASE_CROSS_GLIBC=ON to release with the cross compiler's C library; no release was written."
if [ "$status" -ne 0 ] && [ "$said" = "$want" ] && [ ! -e build/release ] && [ ! -e build/release.partial ]; then
	echo "ok: the release without Debian's archive failed (status $status), wrote no release, and said:"
	echo "$said" | sed 's/^/  /'
else
	cat "$work/build.log"
	echo "FAILED: the release without Debian's archive: status $status, and said"
	echo "$said" | sed 's/^/  /'
	echo "where it should fail and say"
	echo "$want" | sed 's/^/  /'
	failed=1
fi

# Told to use the cross C library: made, with a note for each.
cmake -S . -B build -DFORKCHECK_RELEASE_CROSS_GLIBC=ON >/dev/null
status=0
release
said=$(grep '^note: .*FORKCHECK_RELEASE_CROSS_GLIBC' "$work/build.log" || true)
want=
for processor in $others; do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	want="$want
note: $machine_debian_arch: apt could not fetch $mirror/dists/$suite/InRelease; released with the C library the cross build linked, as FORKCHECK_RELEASE_CROSS_GLIBC asks"
done
want=${want#?}
if [ "$status" -eq 0 ] && [ "$said" = "$want" ] && [ -f build/release/SHA256SUMS ]; then
	echo "ok: with -DFORKCHECK_RELEASE_CROSS_GLIBC=ON the release was made, and said:"
	echo "$said" | sed 's/^/  /'
else
	cat "$work/build.log"
	echo "FAILED: with -DFORKCHECK_RELEASE_CROSS_GLIBC=ON: status $status, and said"
	echo "$said" | sed 's/^/  /'
	echo "where it should pass and say"
	echo "$want" | sed 's/^/  /'
	failed=1
fi
for processor in $others; do
	machine_row "$src/cmake/machines.txt" "$processor" machine
	arch=$machine_debian_arch
	cross=$(dpkg-query --show --showformat='${Built-Using}' "libc6-dev-$arch-cross" | grep -o 'glibc (= [^)]*)')
	expect "$cross" 0 sh -c "dpkg-deb -f build/release/forkcheck_*_$arch.deb Built-Using"
done
exit $failed
