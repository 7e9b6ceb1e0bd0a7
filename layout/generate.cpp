// Writes the link layout from a traced run of the probe linked with the
// default link layout, or checks that a layout file is what it would write.
//
// usage: forkcheck-layout GLIBC-VERSION DEFAULT-LAYOUT-PROBE LINK-MAP OUTPUT
//        forkcheck-layout --check GLIBC-VERSION DEFAULT-LAYOUT-PROBE LINK-MAP LAYOUT
// GLIBC-VERSION is that of the C library the probe was linked with (which
// need not be the generator's own), and the layout is stamped with it.
// --check exits 0 when LAYOUT is byte for byte what would be written, 1 when
// it is not or cannot be read, and 77 (skipped) when it cannot tell here:
// valgrind is missing, or LAYOUT names another C library than GLIBC-VERSION.
#include "touched.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int skipped = 77;

// The layout file's text; false if it cannot be read.
bool read_layout(char const *file, std::string &text)
{
	std::ifstream in(file, std::ios::binary);
	if (!in) {
		fprintf(stderr, "forkcheck-layout: cannot read %s: %s\n", file, strerror(errno));
		return false;
	}
	text.assign(std::istreambuf_iterator<char>(in), {});
	return !in.bad();
}

int check(char const *glibc, char const *probe, char const *map, char const *file)
{
	std::string committed;
	if (!read_layout(file, committed))
		return 1;
	if (!layout::names_a_c_library(committed)) {
		printf("%s names no C library: it is not a layout this generator wrote\n", file);
		return 1;
	}
	if (committed.find(layout::made_with(glibc)) == std::string::npos) {
		printf("skip: %s was made with another C library than glibc %s\n", file, glibc);
		return skipped;
	}
	layout::Touched t = layout::trace_run(probe, map);
	if (!t.problem.empty()) {
		fprintf(stderr, "forkcheck-layout: %s\n", t.problem.c_str());
		if (t.no_valgrind) {
			printf("skip: valgrind is not installed, so the data a run touches cannot be traced\n");
			return skipped;
		}
		return 1;
	}
	if (layout::render(t, glibc) == committed) {
		printf("%s is what a traced run makes of it, byte for byte\n", file);
		return 0;
	}
	printf("%s differs from what a traced run makes; cmake --build build --target layout "
	       "rewrites it. Touched and not listed:",
	       file);
	for (auto const &m : layout::not_listed(t, committed))
		printf(" %s;", m.c_str());
	printf("\n");
	return 1;
}

int write(char const *glibc, char const *probe, char const *map, char const *file)
{
	layout::Touched t = layout::trace_run(probe, map);
	if (!t.problem.empty()) {
		fprintf(stderr, "forkcheck-layout: %s\n", t.problem.c_str());
		return 1;
	}
	std::ofstream out(file, std::ios::binary);
	out << layout::render(t, glibc);
	out.close();
	if (!out) {
		fprintf(stderr, "forkcheck-layout: cannot write %s: %s\n", file, strerror(errno));
		return 1;
	}
	printf("%s: %zu code, %zu read-only, %zu data and %zu bss members\n", file, t.text.size(),
	       t.rodata.size(), t.data.size(), t.bss.size());
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc == 6 && std::strcmp(argv[1], "--check") == 0)
		return check(argv[2], argv[3], argv[4], argv[5]);
	if (argc == 5 && argv[1][0] != '-')
		return write(argv[1], argv[2], argv[3], argv[4]);
	fprintf(stderr, "usage: forkcheck-layout GLIBC-VERSION DEFAULT-LAYOUT-PROBE LINK-MAP OUTPUT\n"
			"       forkcheck-layout --check GLIBC-VERSION DEFAULT-LAYOUT-PROBE LINK-MAP LAYOUT\n");
	return 2;
}
