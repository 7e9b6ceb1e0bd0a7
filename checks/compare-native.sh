#!/bin/sh
# Compares another machine's probe as the release builds it (Debian's cross
# compiler, with the C library of Debian's archive: cross-probe.sh) with the
# probe built by that machine's own Debian compiler, run under qemu-user.
#   compare-native.sh SOURCE BUILD PROCESSOR
# BUILD is a build tree of this machine: the cross probe is built in
# BUILD/cross/ARCH, and the native one in BUILD/native/ARCH, in a root of
# Debian's packages for that machine (g++ and what it needs, fetched under
# an apt state of its own: cmake/debian-apt.sh), with the same flags
# (probe-flags.sh).
# The emulator is registered with a binfmt_misc of its own, in a user
# namespace of its own (Linux 6.7 and later), so the machine's is untouched.
# Needs qemu-user-static's emulator, which it fetches too.
set -eu
src=$(realpath "$1") build=$(realpath "$2") processor=$3
. "$src/cmake/machines.sh"
machine_row "$src/cmake/machines.txt" "$processor" machine && [ "$processor" != "$(uname -m)" ] ||
    { echo "usage: compare-native.sh SOURCE BUILD PROCESSOR (another machine of cmake/machines.txt)" >&2; exit 2; }
triplet=$machine_triplet arch=$machine_debian_arch emulator=$machine_qemu elf=$machine_elf_machine
cross=$build/cross/$arch
native=$build/native/$arch
sh "$src/package/cross-probe.sh" cmake "$src" "$cross" "$triplet"

. "$src/cmake/debian-apt.sh"
rm -rf "$native"
mkdir -p "$native/root/src" "$native/qemu"
debian_apt_state "$native/apt" "$arch"
echo "fetching g++ for $arch and qemu-user-static from Debian's archive"
debian_apt apt-get -qq update
debian_apt apt-get -qq -y --no-install-recommends install --download-only g++ >"$native/apt/log" 2>&1 ||
    { cat "$native/apt/log"; exit 1; }
for deb in "$native/apt/cache/archives"/*.deb; do
	dpkg-deb -x "$deb" "$native/root"
done
(cd "$native/qemu" && apt-get -o APT::Sandbox::User=root -qq download qemu-user-static && dpkg-deb -x qemu-user-static_*.deb .)

# The same sources and the same flags as the cross build (probe-flags.sh);
# the note's header is the build's, made for that machine.
. "$cross/probe-flags.sh"
cxxflags=$(echo "$probe_cxxflags" | sed 's,SOURCE,/src,g')
compile= objects=
for source in $probe_sources; do
	mkdir -p "$native/root/src/$(dirname "$source")"
	cp "$src/$source" "$native/root/src/$source"
	object=/src/$(basename "$source" .cpp).o
	compile="${compile:+$compile
}chroot \"$native/root\" /usr/bin/g++ $cxxflags -I/src/note -c /src/$source -o $object"
	objects="$objects $object"
done
cp -r "$cross/note" "$native/root/src/"
# binfmt_misc's magic and mask for a 64-bit executable of that machine:
# ELF, class 64, its byte order, version 1; type executable or shared
# object; its machine number.
if "$triplet-gcc" -dM -E - </dev/null | grep -q '__BYTE_ORDER__ __ORDER_BIG_ENDIAN__'; then
	order='\x02' type='\x00\x02' mask_type='\xff\xfe' machine=$(printf '\\x%02x\\x%02x' $((elf >> 8)) $((elf & 255)))
else
	order='\x01' type='\x02\x00' mask_type='\xfe\xff' machine=$(printf '\\x%02x\\x%02x' $((elf & 255)) $((elf >> 8)))
fi
magic="\\x7fELF\\x02$order\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00$type$machine"
mask="\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff$mask_type\\xff\\xff"
cat >"$native/build.sh" <<EOT
set -e
mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
printf '%s' ':forkcheck-$arch:M::$magic:$mask:$native/qemu/usr/bin/$emulator-static:F' \
    >/proc/sys/fs/binfmt_misc/register
$compile
chroot "$native/root" /usr/bin/g++ $probe_ldflags$objects -o /src/forkcheck
chroot "$native/root" /usr/bin/g++ --version
EOT
echo "building natively for $arch, under $emulator"
unshare --user --map-root-user --mount sh "$native/build.sh" >"$native/compiler.log"
head -n 1 "$native/compiler.log" >"$native/compiler"

strip_ids() {
	"$triplet-objcopy" -R .comment -R .note.gnu.build-id "$1" "$2"
}
strip_ids "$cross/forkcheck" "$native/cross.stripped"
strip_ids "$native/root/src/forkcheck" "$native/native.stripped"
echo "cross:  $("$triplet-g++" --version | head -n 1), $(cat "$cross/linked/glibc")," \
    "$(wc -c <"$cross/forkcheck") bytes"
echo "native: $(cat "$native/compiler"), glibc (= $(zcat "$native/root/usr/share/doc/libc6-dev/changelog.Debian.gz" |
    sed -n '1s/^glibc (\([^)]*\)).*/\1/p')), $(wc -c <"$native/root/src/forkcheck") bytes"
# What the two builds say of their compilers (.comment, which is not
# loaded), and the build ids that follow from all the bytes.
for probe in "$cross/forkcheck" "$native/root/src/forkcheck"; do
	echo "  $("$triplet-readelf" -p .comment "$probe" | sed -n 's/^ *\[ *[0-9a-f]*\] *//p' | tr '\n' ' ')" \
	    "$("$triplet-readelf" -n "$probe" | sed -n 's/^ *Build ID: *//p')"
done
if cmp -s "$native/cross.stripped" "$native/native.stripped"; then
	echo "the same bytes once .comment and .note.gnu.build-id are removed"
else
	echo "they differ beyond .comment and .note.gnu.build-id"
	exit 1
fi
