#!/bin/sh
# Makes a folder of Debian packages a flat apt repository, which apt reads
# with a line "deb [signed-by=KEYRING] URL ./": Packages and Packages.gz,
# which name each .deb of the folder with its size and SHA-256; Release,
# which names those two with theirs, dated EPOCH (SOURCE_DATE_EPOCH, not the
# clock), so that the same packages give the same bytes; and, given KEY,
# InRelease, Release clear-signed with KEY, and forkcheck-archive-keyring.gpg,
# its public key, which apt's signed-by names.
#   apt-repository.sh FOLDER EPOCH [KEY]
# KEY is an OpenPGP secret key without a passphrase, as gpg --export-secret-keys
# writes it (armoured or not), holding one key that signs; it is read into a
# gpg home of this run's own, never the caller's. InRelease is not the same
# bytes from one signing to the next (a signature holds its own time), so a
# release's SHA256SUMS leaves it out: apt checks it against the keyring.
set -eu
dir=$1 epoch=$2 key=${3-}
export LC_ALL=C

debs=$(cd "$dir" && ls | grep '\.deb$') || { echo "$dir holds no Debian package" >&2; exit 1; }
# Each package's control file as it stands, and where apt finds it.
for deb in $debs; do
	dpkg-deb -I "$dir/$deb" control | sed '/^$/d'
	echo "Filename: $deb"
	echo "Size: $(wc -c <"$dir/$deb")"
	echo "SHA256: $(sha256sum <"$dir/$deb" | cut -d' ' -f1)"
	echo
done >"$dir/Packages"
gzip -9n <"$dir/Packages" >"$dir/Packages.gz"
architectures=$(for deb in $debs; do dpkg-deb -f "$dir/$deb" Architecture; done | sort -u | tr '\n' ' ' | sed 's/ $//')
{
	echo "Origin: forkcheck"
	echo "Label: forkcheck"
	echo "Architectures: $architectures"
	echo "Date: $(date -u -d "@$epoch" '+%a, %d %b %Y %H:%M:%S UTC')"
	echo "SHA256:"
	for file in Packages Packages.gz; do
		echo " $(sha256sum <"$dir/$file" | cut -d' ' -f1) $(wc -c <"$dir/$file") $file"
	done
} >"$dir/Release"
[ -n "$key" ] || exit 0

if ! command -v gpg >/dev/null; then
	echo "Signing the apt repository needs gpg (Debian: gnupg), which was not found." >&2
	exit 1
fi
home=$(mktemp -d)
# gpg starts an agent for the home; it goes with the home.
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$home"' EXIT
trap 'exit 143' INT TERM
export GNUPGHOME=$home
if ! gpg --batch --quiet --import "$key" 2>"$home/log"; then
	cat "$home/log" >&2
	echo "$key is no OpenPGP secret key that gpg reads (gpg says why, above)." >&2
	exit 1
fi
[ "$(gpg --batch --with-colons --list-secret-keys | grep -c '^sec:')" = 1 ] ||
    { echo "$key holds no secret key, or more than one: one is meant." >&2; exit 1; }
gpg --batch --yes --digest-algo SHA512 --clearsign -o "$dir/InRelease" "$dir/Release" </dev/null
gpg --batch --export >"$dir/forkcheck-archive-keyring.gpg"
