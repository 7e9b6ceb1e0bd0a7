// Running a program under ptrace, together with every process it creates:
// single-stepping each instruction, or stopping each process as it exits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace step {

// A process about to run an instruction.
struct Step {
	pid_t pid;
	uint64_t rip, rax, rcx;
	bool cpuid;   // the instruction is CPUID
	bool syscall; // or SYSCALL, with these arguments
	uint64_t args[6];
};

struct Hooks {
	// Set: single-step every process, and call this before each instruction.
	std::function<void(Step const &)> on_step = {};
	// Set: call this as each process exits, while /proc still shows it whole.
	std::function<void(pid_t)> at_exit = {};
};

struct Result {
	int status = -1;     // the program's wait status
	std::string problem; // non-empty: the run could not be followed, and why
};

// Runs argv[0] with that argument vector and an empty environment.
Result run(std::vector<std::string> const &argv, Hooks const &hooks);

} // namespace step
