# Shared by the scripts that fetch another machine's packages from Debian's
# archive (debian-glibc.sh, checks/compare-native.sh): an apt state of
# their own, with the archives and suites apt here is configured with, so
# that the machine's apt configuration, lists and architectures are left
# alone.
#   . debian-apt.sh; debian_apt_state STATE ARCH; debian_apt apt-get -qq update
# debian_apt_state STATE ARCH: makes STATE, an empty state for ARCH.
debian_apt_state() {
	apt_state=$1 apt_arch=$2
	mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/sources.list.d"
	for f in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
		[ ! -f "$f" ] || cp "$f" "$apt_state/sources.list.d/"
	done
	: >"$apt_state/status"
}
# debian_apt TOOL ARG...: apt-get or apt-cache, on that state.
debian_apt() {
	tool=$1
	shift
	"$tool" -o Dir::Etc::SourceList=/etc/apt/sources.list -o Dir::Etc::SourceParts="$apt_state/sources.list.d" \
	    -o Dir::State::Lists="$apt_state/lists" -o Dir::State::status="$apt_state/status" \
	    -o Dir::Cache="$apt_state/cache" -o APT::Architecture="$apt_arch" -o APT::Architectures="$apt_arch" \
	    -o Debug::NoLocking=1 -o APT::Sandbox::User=root "$@"
}
