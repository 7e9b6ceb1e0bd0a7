#!/bin/sh
# Reads the package metadata note back from a probe, as a user's tools would
# (readelf -n; systemd-analyze inspect-elf where there is one), and checks
# that it names this package, the version and the Debian architecture.
#   package-note.sh PROBE VERSION ARCH
set -eu
probe=$1 version=$2 arch=$3
want='{"type":"deb","os":"debian","name":"forkcheck","version":"'$version'","architecture":"'$arch'"}'
got=$(readelf -n "$probe" | sed -n 's/^ *Packaging Metadata: //p')
[ "$got" = "$want" ] || { echo "the probe's package note: '$got', not '$want'"; readelf -n "$probe"; exit 1; }
echo "package note: $got"
if command -v systemd-analyze >/dev/null && systemd-analyze --help | grep -q inspect-elf; then
	status=0
	seen=$(systemd-analyze inspect-elf --json=short "$probe" 2>&1) || status=$?
	case $seen in
	*'Operation not supported'*)
		# It reads ELF files with libdw, which it loads when asked.
		echo "note: systemd-analyze cannot read ELF files here (no libdw), so it was not asked"
		exit 0
		;;
	esac
	[ "$status" -eq 0 ] || { echo "systemd-analyze inspect-elf: $seen"; exit 1; }
	for field in '"name":"forkcheck"' '"version":"'$version'"' '"architecture":"'$arch'"'; do
		case $seen in
		*"$field"*) ;;
		*) echo "systemd-analyze inspect-elf lacks $field: $seen"; exit 1 ;;
		esac
	done
	echo "systemd-analyze inspect-elf reads it too"
fi
