#!/bin/sh
# Where users run the probe: a Debian 13 machine on its own kernel, with
# systemd as PID 1 on cgroup v2 alone, rootless podman with crun, and Docker
# with the systemd cgroup driver. Its root is made by debian-root.sh and
# kept; each run lays this tree's probe, service and image over it (an
# overlay, so the kept root is not changed), writes it to a disk image and
# boots that under qemu-system-x86_64. The checks (systemd-checks.sh) run
# there as a service, and say how they went on the second serial port.
#   systemd.sh SOURCE BUILD PROBE SERVICE COPY
# COPY is the static cp of docs/kubernetes.md's init container.
set -eu
src=$(realpath "$1") build=$(realpath "$2") probe=$3 service=$4 copy=$5
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../shared/shell.sh"
. "$here/../shared/debian-root.sh"
. "$here/../shared/own-namespace.sh"
. "$here/../shared/readme.sh"

. "$src/cmake/machines.sh"
machine_row "$here/machines.txt" x86_64 vm
emulator=$vm_emulator package=$vm_package board=$vm_board cpu=$vm_cpu
[ "$(uname -m)" = x86_64 ] || skip "the Debian 13 machine is x86-64, and this build's probe is for $(uname -m)"
[ "$(id -u)" -eq 0 ] || skip "not root, so no debootstrap, overlay or namespaces"
command -v "$emulator" >/dev/null || skip "no $emulator (Debian: $package and qemu-system-data)"
command -v mkfs.ext4 >/dev/null || skip "no mkfs.ext4, to write the disk image (Debian: e2fsprogs)"
# Before the namespaces, whose network reaches no archive.
debian13_root
kept=$root
own_namespace vm_amd64_trixie_systemd "$@"

cmake --build "$build" --target image >"$work/image.log" 2>&1 || { cat "$work/image.log"; exit 1; }
tar=$build/$FORKCHECK_IMAGE_NAME version=$FORKCHECK_VERSION

# The machine's root: the kept one, below what this run adds.
overlay_root "$work/disk"
disk=$root

# The README's unit, with its programs where it names them; the same unit
# with a limit of one task, and as a user of its own with a limit of one
# process.
readme_unit "$disk" "$probe" "$service"
printf '%s\nTasksMax=1\n' "$unit" >"$disk/etc/systemd/system/tasks-max.service"
starved_unit "$disk"
# A user for rootless podman, whose subordinate ids are as Debian's useradd
# hands them out, and whose own systemd starts at boot.
chroot "$disk" useradd --create-home rootless
grep -q '^rootless:' "$disk/etc/subuid" || { echo "FAILED: useradd gave rootless no subordinate ids"; exit 1; }
mkdir -p "$disk/var/lib/systemd/linger"
: >"$disk/var/lib/systemd/linger/rootless"
mkdir -p "$disk/home/rootless/.config/containers" "$disk/home/rootless/staged" "$disk/home/rootless/plain" \
    "$disk/home/rootless/copier"
printf '[engine]\nruntime = "crun"\n' >"$disk/home/rootless/.config/containers/containers.conf"
readme_staged_dockerfile "forkcheck:$version" >"$disk/home/rootless/staged/Dockerfile"
install -m 0755 "$service" "$disk/home/rootless/staged/my-service"
# For docs/kubernetes.md's Pod: the service alone, in an image that cannot be
# rebuilt to hold the probe; and the init container's image, around a cp.
printf 'FROM scratch\nCOPY my-service /my-service\nENTRYPOINT ["/my-service"]\n' >"$disk/home/rootless/plain/Dockerfile"
install -m 0755 "$service" "$disk/home/rootless/plain/my-service"
kube_copier_dockerfile >"$disk/home/rootless/copier/Dockerfile"
install -m 0755 "$copy" "$disk/home/rootless/copier/cp"
chroot "$disk" chown -R rootless:rootless /home/rootless
# Docker as Debian's package configures it, but with no network of its own
# and no firewall rules, which the machine has no use for.
mkdir -p "$disk/etc/docker"
echo '{"iptables": false, "ip6tables": false, "bridge": "none"}' >"$disk/etc/docker/daemon.json"

# What the checks read, and the checks as a service.
files=$disk/srv/forkcheck
mkdir -p "$files/probe-image/image" "$files/probe-image/build"
cp "$here/../shared/checks.sh" "$here/systemd-checks.sh" "$here/../engine/no-clone.json" "$files/"
install -m 0644 "$tar" "$files/"
readme_probe_dockerfile >"$files/probe-image/image/Dockerfile"
install -m 0755 "$probe" "$files/probe-image/build/forkcheck"
readme_probe_session >"$files/session"
readme_build_command podman my-service >"$files/podman-build"
readme_pod >"$files/pod.yaml"
readme_refused_pod >"$files/refused.yaml"
kube_init_pod plain-service >"$files/init.yaml"
mkdir "$files/profiles"
cp "$here/../engine/no-clone.json" "$files/profiles/"
cat >"$disk/etc/systemd/system/forkcheck-checks.service" <<-EOF
[Unit]
Description=The probe's checks in this machine
[Service]
ExecStart=/bin/sh /srv/forkcheck/systemd-checks.sh /srv/forkcheck $version $FORKCHECK_IMAGE_NAME
[Install]
WantedBy=multi-user.target
EOF
ln -sf /etc/systemd/system/forkcheck-checks.service "$disk/etc/systemd/system/multi-user.target.wants/"
echo forkcheck-vm >"$disk/etc/hostname"

# Its own kernel, and the initramfs Debian made for it, which loads the
# modules for the disk and its file system.
kernel=$(ls "$kept"/boot/vmlinuz-* | tail -n 1)
initrd=$(ls "$kept"/boot/initrd.img-* | tail -n 1)
mkfs.ext4 -q -L root -d "$disk" "$work/disk.img" 4G >/dev/null
umount "$disk"

start=$(date +%s)
# One processor: with two, qemu 7.2's emulation now and then let the
# kernel's own code patching at boot trap (an int3 oops in
# sched_clock_cpu, then a panic), seen in 2 of some 15 boots.
# Its status says only whether it ended by itself (0), could not start (1)
# or was killed at the time limit (137); the verdict is on the console.
ended=0
timeout -s KILL 1500 "$emulator" -M "$board" -cpu "$cpu" -smp 1 -m 4G -display none -nic none -no-reboot \
    -kernel "$kernel" -initrd "$initrd" -drive "file=$work/disk.img,format=raw,if=virtio" \
    -serial stdio -serial "file:$work/checks" -append "root=/dev/vda rw console=ttyS0 quiet panic=-1" \
    </dev/null >"$work/console" 2>&1 || ended=$?
echo "${kernel##*/boot/} booted and ran the checks in $(($(date +%s) - start)) s under $emulator (status $ended)"
sed 's/\r//g' "$work/checks" >"$work/checks.txt"
cat "$work/checks.txt"
if grep -qx 'forkcheck-vm: the checks ended; failed: 0' "$work/checks.txt" && ! grep -q '^FAILED' "$work/checks.txt"; then
	exit 0
fi
echo "FAILED: the checks did not all pass; the console's end:"
tail -n 40 "$work/console"
exit 1
