#!/bin/sh
# The probe and its tests on another machine's own kernel: Debian's kernel
# for that machine, booted under qemu-system with an initramfs that holds
# the probe and the tests built for it, the locales the locale rows need,
# and an init (init.c) that runs the tests and powers off. The verdict comes
# from the console, since the emulator's own status says nothing of them.
#   machine.sh SOURCE BUILD TESTS PROCESSOR SUITE
# TESTS is this machine's test executable, which lists the tests the guest
# must report; PROCESSOR a machine of vm/machines.txt, SUITE one of its
# Debian releases. The kernels are kept in BUILD/vm/kernels, the builds for
# each machine in BUILD/vm/PROCESSOR.
set -eu
src=$(realpath "$1") build=$(realpath "$2") tests=$3 processor=$4 suite=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shared/shell.sh"
. "$here/../shared/debian-root.sh"
. "$here/../shared/own-namespace.sh"

. "$src/cmake/machines.sh"
machine_row "$here/machines.txt" "$processor" vm && echo ",$vm_suites," | grep -q ",$suite," ||
    { echo "usage: machine.sh SOURCE BUILD TESTS PROCESSOR SUITE (of tests/vm/machines.txt)" >&2; exit 2; }
flavour=$vm_kernel emulator=$vm_emulator package=$vm_package board=$vm_board cpu=$vm_cpu console=$vm_console
machine_row "$src/cmake/machines.txt" "$processor" machine
triplet=$machine_triplet arch=$machine_debian_arch
name=vm_${arch}_$suite

# The tests it runs: the table, every answer a filter can give, the kernel
# boundary, the witness, a tunable's calls, the executable's checks and the
# load test. The manual's examples need a shell, prlimit and perl, which the
# guest has not.
filter='Probe/Conditions.*:EveryFilter.*:KernelBoundary.*:Witness.*:Profile.*:Executable.*:Load.*'

kernels=$build/vm/kernels/$arch-$suite
out=$build/vm/$processor

# Debian's newest kernel of the suite for that machine, resolved through
# its metapackage each time, with an apt state of the test's own (the
# machine's apt configuration, lists and architectures are left alone). It
# is kept, and booted from there when the archive cannot be reached.
fetch_kernel() {
	echo "asking Debian's archive ($(mirror)) for $suite's newest $arch kernel"
	mkdir -p "$kernels/lists/partial" "$kernels/cache/archives/partial"
	echo "deb [arch=$arch signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $(mirror) $suite main" \
	    >"$kernels/sources.list"
	[ -f "$kernels/status" ] || : >"$kernels/status"
	set -- -o Dir::Etc::SourceList="$kernels/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
	    -o Dir::State::Lists="$kernels/lists" -o Dir::State::status="$kernels/status" \
	    -o Dir::Cache="$kernels/cache" -o APT::Architecture="$arch" -o APT::Architectures="$arch" \
	    -o Debug::NoLocking=1 -o APT::Sandbox::User=root
	if ! apt-get "$@" -qq --error-on=any update >"$kernels/update.log" 2>&1; then
		tail -n 3 "$kernels/update.log"
		[ -f "$kernels/latest" ] ||
		    skip "Debian's archive cannot be reached from here ($(mirror)), and no $arch kernel of $suite is kept in $kernels"
		echo "note: Debian's archive cannot be reached from here ($(mirror)); booting the kernel kept from an earlier run"
		return
	fi
	image=$(apt-cache "$@" depends "linux-image-$flavour" |
	    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
	[ -n "$image" ] || { echo "FAILED: $suite's linux-image-$flavour names no kernel for $arch"; exit 1; }
	if [ ! -f "$kernels/$image.kernel" ]; then
		echo "downloading $image"
		rm -rf "$kernels/download"
		mkdir "$kernels/download"
		(cd "$kernels/download" && apt-get "$@" -qq download "$image") >"$kernels/download.log" 2>&1 ||
		    { cat "$kernels/download.log"; echo "FAILED: cannot download $image for $arch"; exit 1; }
		dpkg-deb --fsys-tarfile "$kernels/download/"*.deb |
		    tar -x -C "$kernels/download" --wildcards './boot/vmlinu[xz]-*'
		mv "$kernels/download/boot/"vmlinu* "$kernels/$image.kernel.partial"
		rm -rf "$kernels/download"
		# Only the newest is kept.
		rm -f "$kernels/"*.kernel
		mv "$kernels/$image.kernel.partial" "$kernels/$image.kernel"
	fi
	echo "$image" >"$kernels/latest"
}

# The probe, the tests and the init, built for that machine as
# docs/cross-and-native.md says.
build_for_machine() {
	echo "building the probe, its tests and the init for $arch in $out"
	cmake -S "$src" -B "$out" --toolchain "$src/cmake/$triplet.cmake" -DBUILD_TESTING=ON \
	    >"$out.configure.log" 2>&1 || { cat "$out.configure.log"; exit 1; }
	cmake --build "$out" -j2 --target forkcheck forkcheck_tests vm-init >"$out.build.log" 2>&1 ||
	    { cat "$out.build.log"; exit 1; }
}

# The two locales of the locale rows, made for the machine's byte order (the
# ELF header's EI_DATA: 1 little-endian, 2 big-endian), with the C library's
# translations; none where the locales' sources are not here, and those rows
# then skip in the guest, saying so.
make_locales() {
	case $(od -An -tu1 -j5 -N1 "$out/forkcheck" | tr -d ' ') in
	1) order=little ;;
	2) order=big ;;
	esac
	locales=$build/vm/locales-$order-endian
	[ ! -d "$locales" ] || return 0
	rm -rf "$locales.partial"
	for locale in de_DE fr_FR; do
		language=${locale%_*}
		mkdir -p "$locales.partial/usr/lib/locale" "$locales.partial/usr/share/locale/$language/LC_MESSAGES"
		if ! localedef --no-archive --$order-endian -i $locale -f UTF-8 \
		    "$locales.partial/usr/lib/locale/$locale.UTF-8" >/dev/null 2>&1 ||
		    ! cp "/usr/share/locale/$language/LC_MESSAGES/libc.mo" "$locales.partial/usr/share/locale/$language/LC_MESSAGES/"; then
			echo "note: no $locale locale for the guest (Debian: locales and libc-l10n)"
			rm -rf "$locales.partial"
			return 0
		fi
	done
	mv "$locales.partial" "$locales"
}

command -v "$emulator" >/dev/null || skip "no $emulator (Debian: $package and qemu-system-data)"
command -v "$triplet-g++" >/dev/null || skip "no compiler for $arch (Debian: g++-$(echo "$triplet" | tr _ -))"
command -v cpio >/dev/null || skip "no cpio, to pack the initramfs (Debian: cpio)"
# Before the namespaces, whose network reaches no archive; in them, this
# script runs again from the top and takes what these made.
if ! in_own_namespace "$name"; then
	fetch_kernel
	build_for_machine
fi
make_locales
own_namespace "$name" "$@"

# The initramfs: the init, the probe and the tests, and the locales.
image=$(cat "$kernels/latest")
rootfs=$work/rootfs
mkdir "$rootfs"
cp "$out/tests/vm-init" "$rootfs/init"
cp "$out/forkcheck" "$out/tests/forkcheck_tests" "$rootfs/"
[ ! -d "$locales" ] || cp -R "$locales/." "$rootfs/"
(cd "$rootfs" && find . | cpio -o -H newc --quiet) >"$work/initramfs"

# The kernel hands the name=value words it does not know to init, as its
# environment; init passes them on to the tests.
set -- -M "$board"
[ "$cpu" = - ] || set -- "$@" -cpu "$cpu"
start=$(date +%s)
echo "booting $image under $emulator (at most 600 s); its console, as the tests run:"
# qemu's status says only whether it ended by itself (0), could not start
# (1) or was killed at the time limit (137); the verdict is on the console,
# which is passed on as it comes (a watcher sees each test end), without the
# firmware's escape sequences (SeaBIOS clears the screen).
# Two processors, so that the tests that move the probe from one to the
# other run; emulated by one thread in turn, so that the machine takes no
# more of this one than with one.
{
	ended=0
	timeout -s KILL 600 "$emulator" "$@" -accel tcg,thread=single -smp 2 -m 1G -nographic -nic none -no-reboot -kernel "$kernels/$image.kernel" \
	    -initrd "$work/initramfs" -append "console=$console quiet panic=-1 GTEST_COLOR=no GTEST_FILTER=$filter FORKCHECK_PROBE=/forkcheck" \
	    </dev/null 2>&1 || ended=$?
	echo "$ended" >"$work/ended"
} | sed -u 's/\x1b\[[0-9;?]*[A-Za-z]//g; s/\x1b[A-Za-z]//g; s/\r//g' | tee "$work/console.txt"
ended=$(cat "$work/ended")
echo "$image booted and ran the tests in $(($(date +%s) - start)) s under $emulator (status $ended)"

# The verdict: the kernel it booted, every test this machine's build lists,
# passed or skipped with its reason, the count, and how the tests ended.
failed=0
console_shows() {
	grep -qxF -- "$1" "$work/console.txt" || { echo "FAILED: the console shows no line: $1"; failed=1; }
}
console_shows "forkcheck-vm: booted Linux ${image#linux-image-} on $processor"
passed=0
for test in $("$tests" --gtest_list_tests --gtest_filter="$filter" | awk '/^[^ ]/ { suite = $1; next } { print suite $1 }'); do
	if grep -q "^\[       OK \] $test (" "$work/console.txt"; then
		passed=$((passed + 1))
	elif grep -q "^\[  SKIPPED \] $test (" "$work/console.txt"; then
		why=$(awk -v t="$test" '/: Skipped$/ { getline why } index($0, "[  SKIPPED ] " t " (") == 1 { print why; exit }' \
		    "$work/console.txt")
		echo "skipped on $arch's own kernel: $test: $why"
		if [ -n "${FORKCHECK_SKIP_REASONS:-}" ]; then
			mkdir -p "$FORKCHECK_SKIP_REASONS"
			echo "$test, on $image ($arch): $why" >"$FORKCHECK_SKIP_REASONS/$name.$(echo "$test" | tr / .)"
		fi
	else
		echo "FAILED: $test did not pass"
		failed=1
	fi
done
[ "$passed" -ne 1 ] || plural=test
console_shows "[  PASSED  ] $passed ${plural:-tests}."
console_shows "forkcheck-vm: the tests exited with status 0"
[ "$failed" -eq 0 ] || exit 1
echo "ok: $passed tests passed on $image ($arch)"
