#!/bin/sh
# Prints what the probe's executable is under, as an SPDX expression, read
# from the copyright files of what it holds: this tree's LICENSE, the C
# library's and the GCC runtime's as Debian installs them. The image's label
# and the package's copyright file must say the same.
#   licenses.sh SOURCE
set -eu
src=$1
holds() {
	grep -q "$2" "$1" || { echo "$1 does not say: $2" >&2; exit 1; }
}
holds "$src/LICENSE" 'Permission to use, copy, modify, and distribute this software for any'
holds /usr/share/doc/libc6/copyright 'version 2.1 of the License, or (at your option) any later version'
holds /usr/share/doc/libgcc-s1/copyright 'GNU General Public License (v3 or later) with version 3.1 of the GCC'
echo "ISC AND LGPL-2.1-or-later AND GPL-3.0-or-later WITH GCC-exception-3.1"
