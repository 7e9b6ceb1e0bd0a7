// What a run of the probe touches, by archive member, and the link layout
// that gathers it (layout.ld at the top of the tree).
#pragma once

#include <set>
#include <string>
#include <vector>

namespace layout {

// Members, as a linker script names them, whose sections of each kind one run
// touched. Variants of the string functions stand for all the variants that
// the C library's resolvers choose among on x86-64 processors, so that the
// lists do not depend on the processor that traced the run.
struct Touched {
	std::vector<std::string> text, rodata, data, bss;
	std::string problem; // non-empty: the run could not be traced
	bool no_valgrind = false; // the reason is that valgrind is not installed
};

// Traces one run of an executable linked without the layout (code by
// single-stepping, data through valgrind's lackey tool), with its link map.
Touched trace_run(std::string const &unlaid, std::string const &link_map);

// The linker script for the lists, header and all.
std::string render(Touched const &t);

// The line of the header that names the C library the layout was made with.
std::string made_with();

// The members that a layout file lists, whatever their kind.
std::set<std::string> listed(std::string const &layout_text);

// Touched members missing from the layout.
std::vector<std::string> not_listed(Touched const &t, std::string const &layout_text);

} // namespace layout
