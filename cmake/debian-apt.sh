# Shared by the scripts that fetch another machine's packages from Debian's
# archive (debian-glibc.sh, checks/compare-native.sh, package/rebuild-due.sh):
# an apt state of their own, with the archives and suites apt here is
# configured with, so that the machine's apt configuration, lists and
# architectures are left alone.
#   . debian-apt.sh; debian_apt_state STATE ARCH; debian_apt_update; debian_apt apt-cache ...
# FORKCHECK_DEBIAN_SOURCES, where set, is a file of apt sources (NAME.sources
# or NAME.list) read in place of the machine's: the tests point it at an
# archive that cannot be reached.
# debian_apt_state STATE ARCH: makes STATE, an empty state for ARCH.
debian_apt_state() {
	apt_state=$1 apt_arch=$2 apt_source_list=/etc/apt/sources.list
	mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/sources.list.d"
	if [ -n "${FORKCHECK_DEBIAN_SOURCES-}" ]; then
		cp "$FORKCHECK_DEBIAN_SOURCES" "$apt_state/sources.list.d/"
		apt_source_list=/dev/null
	else
		for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
			[ ! -f "$f" ] || cp "$f" "$apt_state/sources.list.d/"
		done
	fi
	: >"$apt_state/status"
}
# debian_apt TOOL ARG...: apt-get or apt-cache, on that state.
debian_apt() {
	tool=$1
	shift
	"$tool" -o Dir::Etc::SourceList="$apt_source_list" -o Dir::Etc::SourceParts="$apt_state/sources.list.d" \
	    -o Dir::State::Lists="$apt_state/lists" -o Dir::State::status="$apt_state/status" \
	    -o Dir::Cache="$apt_state/cache" -o APT::Architecture="$apt_arch" -o APT::Architectures="$apt_arch" \
	    -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
# debian_apt_update: apt-get update on that state, its output in
# STATE/update.log. Sets apt_unfetched to what it could not fetch, one a
# line, empty where it fetched every list: apt only warns of an archive it
# cannot reach, and goes on without it.
debian_apt_update() {
	if debian_apt apt-get -qq update >"$apt_state/update.log" 2>&1; then
		apt_unfetched=$(sed -n 's/^[WE]: Failed to fetch \([^ ]*\).*/\1/p' "$apt_state/update.log")
	else
		apt_unfetched="the lists (apt-get update: $(tail -n 1 "$apt_state/update.log"))"
	fi
}
