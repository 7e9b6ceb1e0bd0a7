// Following one run of a program instruction by instruction, in all the
// processes it creates, and the link map that says whose code and data an
// address belongs to.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace trace {

struct Step {
	pid_t pid;
	uint64_t rip, rax, rcx;
	bool cpuid;	  // the instruction about to run is CPUID
	bool syscall;	  // or SYSCALL, with these arguments
	uint64_t args[6];
};

// Runs argv[0] with an empty environment, single-stepping every instruction
// of it and of its children, and calls on_step before each. Returns the wait
// status of the program, or -1 if it could not be started.
int single_step(std::vector<std::string> const &argv, std::function<void(Step const &)> const &on_step);

// The CPUID instructions of one run: how many, and the leaves they asked for.
struct CpuIdentification {
	long instructions = 0; // all instructions of the run, in every process
	std::vector<std::pair<uint32_t, uint32_t>> leaves; // (eax, ecx) at each CPUID
};
CpuIdentification count_cpuid(std::string const &program);

// An input section of the link: what it came from and where it went.
struct Piece {
	uint64_t size;
	std::string output; // .text, .rodata, .data, .bss, ...
	std::string member; // as a linker script names it: *libc.a:malloc.o, *crt1.o
};
// Input sections by address.
using LinkMap = std::map<uint64_t, Piece>;
LinkMap read_link_map(std::string const &file);
// The piece that holds an address, or null.
Piece const *piece_at(LinkMap const &map, uint64_t address);

} // namespace trace
