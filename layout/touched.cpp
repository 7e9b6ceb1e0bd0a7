#include "touched.h"

#include "link_map.h"
#include "step.h"

#include <elf.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace layout {

namespace {

std::string const archive_prefix = "*libc.a:";

// memmove-avx512-unaligned-erms.o is a variant of memmove when libc.a's
// memmove.o, the resolver that chooses among them, is linked too.
std::string family_of(std::string const &member, std::set<std::string> const &linked)
{
	if (member.rfind(archive_prefix, 0) != 0)
		return "";
	auto dash = member.find('-', archive_prefix.size());
	if (dash == std::string::npos)
		return "";
	std::string family = member.substr(0, dash);
	return linked.count(family + ".o") ? family : "";
}

// The variants that resolvers choose on x86-64 processors as they are sold:
// the baseline (SSE2, or the generic one), SSE4 where a function has one, AVX2
// and the AVX-512 ones. Left out: those that only a tunable selects (ERMS
// alone, no VZEROUPPER), those for processors with transactional memory left
// on, which their makers have switched off, and those for old low-power cores
// (SSSE3, no BSF).
bool chosen_somewhere(std::string const &variant)
{
	static std::regex const rare(R"(-rtm|-no-vzeroupper|ssse3|-no-bsf|-nonascii|:[a-z]+-erms\.o$)");
	return !std::regex_search(variant, rare);
}

struct Lackey {
	std::vector<uint64_t> parent;	    // every address loaded from or stored to, in order
	std::vector<uint64_t> child;	    // the same in the child
	std::vector<uint64_t> after_fork;   // stored to after the fork, by either
	std::string problem;
	bool no_valgrind = false;
};

// Runs the executable under valgrind's lackey, which reports every load and
// store, in the parent and in the child. The parent's fork is the system call
// instruction at fork_at. Accesses made by code for which ignored() is true
// are left out.
Lackey data_addresses(std::string const &program, uint64_t fork_at,
		      std::function<bool(uint64_t code)> const &ignored)
{
	Lackey l;
	const char *tmp = getenv("TMPDIR");
	std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/forkcheck-lackey.XXXXXX";
	if (!mkdtemp(dir.data())) {
		l.problem = "cannot make a folder for valgrind's logs in " + dir + ": " + strerror(errno);
		return l;
	}
	std::string logs = dir + "/%p";
	pid_t pid = fork();
	if (pid == -1) {
		l.problem = std::string("fork: ") + strerror(errno);
		rmdir(dir.c_str());
		return l;
	}
	if (pid == 0) {
		std::string log_arg = "--log-file=" + logs;
		char const *argv[] = {"valgrind", "--tool=lackey", "--trace-mem=yes", log_arg.c_str(),
				      program.c_str(), nullptr};
		char *no_env[] = {nullptr};
		execvpe("valgrind", const_cast<char **>(argv), no_env);
		_exit(127);
	}
	int status = -1;
	if (waitpid(pid, &status, 0) != pid)
		status = -1;
	l.no_valgrind = WIFEXITED(status) && WEXITSTATUS(status) == 127;
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		l.problem = l.no_valgrind ? "valgrind is not installed" : "the run under valgrind failed";
	// One log a process, named by its pid: the one that is not valgrind's
	// own pid is the child's.
	if (DIR *d = opendir(dir.c_str())) {
		while (dirent *e = readdir(d)) {
			if (e->d_name[0] == '.')
				continue;
			std::string file = dir + "/" + e->d_name;
			bool child = std::to_string(pid) != e->d_name;
			bool forked = child, counts = true;
			std::ifstream in(file);
			std::string line;
			while (std::getline(in, line)) {
				if (line.size() < 4)
					continue;
				uint64_t address = std::strtoull(line.c_str() + 3, nullptr, 16);
				if (line[0] == 'I') {
					forked = forked || address == fork_at;
					counts = !ignored(address);
				}
				if (!counts || line[0] != ' ' || !std::strchr("LSM", line[1]))
					continue;
				(child ? l.child : l.parent).push_back(address);
				if (forked && line[1] != 'L')
					l.after_fork.push_back(address);
			}
			unlink(file.c_str());
		}
		closedir(d);
	}
	rmdir(dir.c_str());
	return l;
}

// The order within each list. First the code the child runs and the data that
// either process writes after the fork: the child faults on each window of
// code it runs, and both fault again on each page they write after the fork,
// so that part is best packed into as few pages as it fills. Then code in name
// order, and data in the order the parent first touches it, so that a page's first touch is more
// often the write that faults it in once, rather than a read and then a write
// that fault twice. The variants come last, those of newer processors first,
// so that on those the variants that never run lie past the code that does.
int variant_rank(std::string const &m)
{
	if (m.find("evex") != std::string::npos || m.find("avx512") != std::string::npos)
		return 0;
	if (m.find("avx") != std::string::npos)
		return 1;
	return 2;
}

std::vector<std::string> ordered(std::vector<std::string> list, std::set<std::string> const &after_fork,
				 std::set<std::string> const &variants)
{
	auto group = [&](std::string const &m) {
		return variants.count(m) ? 3 + variant_rank(m) : after_fork.count(m) ? 0 : 1;
	};
	std::stable_sort(list.begin(), list.end(),
			 [&](auto const &a, auto const &b) { return group(a) < group(b); });
	return list;
}

// Empty when the map is that of the program: its _start is the program's
// entry point. Otherwise why not.
std::string describes(std::string const &map_file, std::string const &program)
{
	Elf64_Ehdr eh;
	std::ifstream in(program, std::ios::binary);
	if (!in.read(reinterpret_cast<char *>(&eh), sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
		return "cannot read an ELF header from " + program;
	auto start = link_map::symbol(map_file, "_start");
	if (!start)
		return "the link map " + map_file + " names no _start";
	if (*start != eh.e_entry) {
		char why[64];
		snprintf(why, sizeof why, " (_start at %#llx, entry point %#llx)", (unsigned long long)*start,
			 (unsigned long long)eh.e_entry);
		return "the link map " + map_file + " does not describe " + program + why;
	}
	return "";
}

} // namespace

Touched trace_run(std::string const &default_layout, std::string const &map_file)
{
	Touched t;
	link_map::Map map = link_map::read(map_file);
	if (map.empty()) {
		t.problem = "no link map in " + map_file;
		return t;
	}
	if (std::string why = describes(map_file, default_layout); !why.empty()) {
		t.problem = why;
		return t;
	}
	std::set<std::string> linked;
	for (auto const &[address, piece] : map)
		linked.insert(piece.member);

	std::set<std::string> text, by_child, after_fork;
	std::vector<uint64_t> kernel_reads; // buffers handed to system calls
	uint64_t fork_at = 0;
	pid_t parent = 0;
	step::Result run = step::run({default_layout}, {.on_step = [&](step::Step const &s) {
		if (!parent)
			parent = s.pid;
		if (auto p = link_map::piece_at(map, s.rip); p && p->output == ".text") {
			text.insert(p->member);
			if (s.pid != parent)
				by_child.insert(p->member);
		}
		if (s.syscall)
			kernel_reads.insert(kernel_reads.end(), s.args, s.args + 6);
		if (s.syscall && s.rax == SYS_clone && s.pid == parent)
			fork_at = s.rip;
	}});
	if (!run.problem.empty()) {
		t.problem = "cannot single-step " + default_layout + ": " + run.problem;
		return t;
	}
	if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
		t.problem = "the traced run of " + default_layout + " did not succeed";
		return t;
	}
	// Valgrind's processor is not this one, so the string function variants
	// it runs are not the ones that run here; what they read is left out, as
	// their code stands for all variants anyway.
	Lackey lackey = data_addresses(default_layout, fork_at, [&](uint64_t code) {
		link_map::Piece const *p = link_map::piece_at(map, code);
		return p && !family_of(p->member, linked).empty();
	});
	if (!lackey.problem.empty()) {
		t.problem = lackey.problem;
		t.no_valgrind = lackey.no_valgrind;
		return t;
	}
	for (uint64_t a : lackey.after_fork)
		if (link_map::Piece const *p = link_map::piece_at(map, a))
			after_fork.insert(p->member);
	// Each kind in the order of first touch: the parent's, then the child's,
	// then what the kernel reads from system call arguments, which valgrind
	// does not report.
	std::vector<std::string> rodata, data, bss;
	std::set<std::string> seen;
	for (auto const *addresses : {&lackey.parent, &lackey.child, &kernel_reads})
		for (uint64_t a : *addresses) {
			link_map::Piece const *p = link_map::piece_at(map, a);
			if (!p || !seen.insert(p->output + p->member).second)
				continue;
			if (p->output == ".rodata")
				rodata.push_back(p->member);
			else if (p->output == ".data")
				data.push_back(p->member);
			else if (p->output == ".bss")
				bss.push_back(p->member);
		}

	// Whichever variant this processor chose stands for all of its family.
	std::set<std::string> families, variants;
	for (auto const &m : text)
		if (auto f = family_of(m, linked); !f.empty())
			families.insert(f);
	for (auto const &m : linked)
		if (auto f = family_of(m, linked); !f.empty() && families.count(f)) {
			text.erase(m);
			if (chosen_somewhere(m))
				text.insert(m), variants.insert(m);
		}
	t.text = ordered({text.begin(), text.end()}, by_child, variants);
	t.rodata = ordered(rodata, {}, {});
	t.data = ordered(data, after_fork, {});
	t.bss = ordered(bss, after_fork, {});
	return t;
}

namespace {

std::string const header = R"(/*
 * Generated by forkcheck-layout (generate.cpp, beside this file) from a traced
 * run of the probe linked with the default link layout by the C library named
 * below; edit the generator, not this file. docs/layout.md says how each
 * C library's layout is made.
 *
 * Gathers the code and data that a run of the probe touches, ahead of the rest
 * of their kind, instead of leaving them wherever the C library's archive order
 * puts them. The kernel maps up to 16 neighbouring pages on a read fault in a
 * file mapping, so code gathered into a few 64 KiB windows faults a few times
 * instead of once in each window it is spread over; data faults once for each
 * page written, in the parent before the fork, again in the parent after it and
 * in the child, so gathered data saves three times over.
 *
 * Nothing becomes executable or writable that was not: hot code stays in the
 * executable segment, hot data and bss in the writable one, outside the part
 * made read-only after start-up, and hot read-only data goes to the first
 * read-only segment, with the headers and the relocations that start-up reads
 * anyway, so that one fault serves them all.
 *
 * The lists name archive members: single-stepping the run gave the code, and
 * valgrind's lackey tool, which reports every load and store, the data. The
 * string function variants at the end of the code stand for every processor's
 * choice, not only the tracing one's. A member that is missing costs a fault
 * or two; a name that no longer exists matches nothing, and the benchmark says
 * when a run touches members that are not listed.
 *
)";

void section(std::ostringstream &out, char const *name, std::vector<std::string> const &members,
	     char const *inputs, char const *where, char const *first = "")
{
	out << "SECTIONS\n{\n\t" << name << " : {\n" << first;
	for (auto const &m : members)
		out << "\t\t" << m << "(" << inputs << ")\n";
	out << "\t}\n} INSERT " << where << ";\n";
}

} // namespace

std::string made_with(std::string const &glibc)
{
	return " * C library: glibc " + glibc + ", x86-64.\n";
}

std::string render(Touched const &t, std::string const &glibc)
{
	std::ostringstream out;
	out << header << made_with(glibc) << " */\n\n";
	out << "/* exit runs _fini: next to the hot code, not alone after all the rest. */\n"
	       "SECTIONS\n{\n\t.hot.fini : { KEEP (*(SORT_NONE(.fini))) }\n} INSERT BEFORE .text;\n\n";
	section(out, ".hot.text", t.text, ".text .text.*", "BEFORE .text");
	out << "\n";
	// The linker merges equal constants across members, so that a trace
	// cannot tell whose a merged one is; all of them are a few hundred bytes.
	section(out, ".hot.rodata", t.rodata, ".rodata .rodata.*", "AFTER .rela.plt",
		"\t\t*(.rodata.cst2 .rodata.cst4 .rodata.cst8 .rodata.cst16 .rodata.cst32)\n");
	out << "\n/* Start-up reads the first word of the unwinding tables. */\n"
	       "SECTIONS\n{\n\t.eh_frame : ONLY_IF_RO { KEEP (*(.eh_frame)) *(.eh_frame.*) }\n"
	       "} INSERT AFTER .hot.rodata;\n\n";
	section(out, ".hot.data", t.data, ".data .data.rel .data.rel.local", "BEFORE .data");
	out << "\n";
	section(out, ".hot.bss", t.bss, ".bss .bss.* COMMON", "BEFORE .bss");
	return out.str();
}

bool names_a_c_library(std::string const &layout_text)
{
	return layout_text.find(" * C library: ") != std::string::npos;
}

Listing listed(std::string const &layout_text)
{
	static std::regex const section(R"(^\s+\.hot\.(\w+) : \{)"), member(R"(^\s+(\*[^(\s]+)\()");
	Listing members;
	std::istringstream in(layout_text);
	std::string line, kind;
	std::smatch m;
	while (std::getline(in, line))
		if (std::regex_search(line, m, section))
			kind = m[1];
		else if (std::regex_search(line, m, member))
			members.emplace(kind, m[1]);
	return members;
}

std::vector<std::string> not_listed(Touched const &t, std::string const &layout_text)
{
	Listing have = listed(layout_text);
	std::vector<std::string> missing;
	std::pair<char const *, std::vector<std::string> const *> const kinds[] = {
	    {"text", &t.text}, {"rodata", &t.rodata}, {"data", &t.data}, {"bss", &t.bss}};
	for (auto const &[kind, members] : kinds)
		for (auto const &m : *members)
			if (!have.count({kind, m}))
				missing.push_back(std::string(kind) + " " + m);
	return missing;
}

} // namespace layout
