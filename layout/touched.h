// What a run of the probe touches, by archive member, and the link layout
// that gathers it (MACHINE-glibc-VERSION.ld, beside this file).
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace layout {

// Members, as a linker script names them, whose sections of each kind one run
// touched. Variants of the string functions stand for all the variants that
// the C library's resolvers choose among on x86-64 processors, so that the
// lists do not depend on the processor that traced the run.
struct Touched {
	std::vector<std::string> text, rodata, data, bss;
	std::string problem;	  // non-empty: the run could not be traced
	bool no_valgrind = false; // the reason is that valgrind is not installed
};

// Traces one run of the probe linked with the default link layout (code by
// single-stepping, data through valgrind's lackey tool), with its link map.
Touched trace_run(std::string const &default_layout, std::string const &link_map);

// The linker script for the lists, header and all, stamped with the glibc
// version that the traced probe was linked with.
std::string render(Touched const &t, std::string const &glibc);

// The line of the header that names the C library the layout was made with,
// and whether a layout's text names some C library at all.
std::string made_with(std::string const &glibc);
bool names_a_c_library(std::string const &layout_text);

// The members that a layout file lists, each with the kind of section it is
// listed for: ("text", "*libc.a:malloc.o").
using Listing = std::set<std::pair<std::string, std::string>>;
Listing listed(std::string const &layout_text);

// Touched members that the layout does not list for the kind they were
// touched as: "text *libc.a:malloc.o".
std::vector<std::string> not_listed(Touched const &t, std::string const &layout_text);

} // namespace layout
