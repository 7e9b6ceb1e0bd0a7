// Writes the link layout from a traced run of the probe linked without it.
//
// usage: forkcheck-layout UNLAID LINK-MAP OUTPUT
#include "layout.h"

#include <cstdio>
#include <fstream>

int main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: forkcheck-layout UNLAID LINK-MAP OUTPUT\n");
		return 2;
	}
	layout::Touched t = layout::trace_run(argv[1], argv[2]);
	if (!t.problem.empty()) {
		fprintf(stderr, "forkcheck-layout: %s\n", t.problem.c_str());
		return 1;
	}
	std::ofstream(argv[3], std::ios::binary) << layout::render(t);
	printf("%s: %zu code, %zu read-only, %zu data and %zu bss members\n", argv[3], t.text.size(),
	       t.rodata.size(), t.data.size(), t.bss.size());
	return 0;
}
