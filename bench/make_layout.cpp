// Writes the link layout from a traced run of the probe linked without it, or
// checks that a layout file is what it would write.
//
// usage: forkcheck-layout UNLAID LINK-MAP OUTPUT
//        forkcheck-layout --check UNLAID LINK-MAP LAYOUT
// --check exits 0 when LAYOUT is byte for byte what would be written, 1 when
// it is not, and 77 (skipped) when it cannot tell here: no valgrind, or a C
// library other than the one LAYOUT was made with.
#include "layout.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <gnu/libc-version.h>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
	bool check = argc == 5 && std::strcmp(argv[1], "--check") == 0;
	if (argc != 4 && !check) {
		fprintf(stderr, "usage: forkcheck-layout UNLAID LINK-MAP OUTPUT\n"
				"       forkcheck-layout --check UNLAID LINK-MAP LAYOUT\n");
		return 2;
	}
	char **args = argv + check;
	std::string committed;
	if (check) {
		std::ifstream in(args[3], std::ios::binary);
		committed.assign(std::istreambuf_iterator<char>(in), {});
		if (committed.find(layout::made_with()) == std::string::npos) {
			printf("skip: %s was made with another C library than this glibc %s\n", args[3],
			       gnu_get_libc_version());
			return 77;
		}
	}
	layout::Touched t = layout::trace_run(args[1], args[2]);
	if (!t.problem.empty()) {
		fprintf(stderr, "forkcheck-layout: %s\n", t.problem.c_str());
		if (check && t.no_valgrind) {
			printf("skip: valgrind is not installed, so the data a run touches cannot be traced\n");
			return 77;
		}
		return 1;
	}
	std::string made = layout::render(t);
	if (check) {
		if (made == committed) {
			printf("%s is what a traced run makes of it, byte for byte\n", args[3]);
			return 0;
		}
		printf("%s differs from what a traced run makes; cmake --build build --target layout "
		       "rewrites it. Touched and not listed:",
		       args[3]);
		for (auto const &m : layout::not_listed(t, committed))
			printf(" %s", m.c_str());
		printf("\n");
		return 1;
	}
	std::ofstream(args[3], std::ios::binary) << made;
	printf("%s: %zu code, %zu read-only, %zu data and %zu bss members\n", args[3], t.text.size(),
	       t.rodata.size(), t.data.size(), t.bss.size());
	return 0;
}
