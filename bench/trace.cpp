/*
 * Follows a program instruction by instruction under ptrace, and separately turns a linker's map
 * file into a table that can be searched by address. The stepping loop passes registers and a
 * decoded instruction kind to a callback, which the CPUID count uses to collect its leaves. The
 * table is keyed by start address, and the lookup relies on that order to find the piece that
 * covers an address.
 */
#include "trace.h"

#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <unistd.h>

namespace trace {

int single_step(std::vector<std::string> const &argv, std::function<void(Step const &)> const &on_step)
{
	std::vector<char *> args;
	for (auto const &a : argv)
		args.push_back(const_cast<char *>(a.c_str()));
	args.push_back(nullptr);
	char *no_env[] = {nullptr};

	pid_t top = fork();
	if (top == -1)
		return -1;
	if (top == 0) {
		ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execve(args[0], args.data(), no_env);
		_exit(127);
	}
	int status, result = -1;
	// A failed exec ends in exit 127 rather than a stop, so it too returns -1.
	if (waitpid(top, &status, 0) != top || !WIFSTOPPED(status))
		return -1; // the exec's stop
	ptrace(PTRACE_SETOPTIONS, top, nullptr,
	       PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
	std::set<pid_t> seen = {top};
	pid_t pid = top;
	for (;;) {
		if (WIFSTOPPED(status)) {
			int sig = WSTOPSIG(status), deliver = 0;
			if (sig == SIGTRAP || (sig == SIGSTOP && seen.insert(pid).second)) {
				user_regs_struct regs;
				ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
				errno = 0;
				long word = ptrace(PTRACE_PEEKTEXT, pid, regs.rip, nullptr);
				bool read = errno == 0;
				// The word is little-endian, so CPUID, bytes 0f a2, reads as 0xa20f in the low 16
				// bits, and SYSCALL, 0f 05, as 0x050f.
				on_step({pid, regs.rip, regs.rax, regs.rcx, read && (word & 0xffff) == 0xa20f,
					 read && (word & 0xffff) == 0x050f,
					 {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9}});
			} else {
				deliver = sig;
			}
			ptrace(PTRACE_SINGLESTEP, pid, nullptr, deliver);
		} else if (pid == top) {
			result = status;
		}
		pid = waitpid(-1, &status, __WALL);
		if (pid == -1)
			return result;
	}
}

CpuIdentification count_cpuid(std::string const &program)
{
	CpuIdentification id;
	single_step({program}, [&](Step const &s) {
		id.instructions++;
		// The registers are read before the instruction runs, so they still hold the leaf and
		// subleaf asked for, not CPUID's answer.
		if (s.cpuid)
			id.leaves.emplace_back(uint32_t(s.rax), uint32_t(s.rcx));
	});
	return id;
}

namespace {

// /usr/lib/.../libc.a(malloc.o) -> *libc.a:malloc.o; .../crt1.o -> *crt1.o
std::string member_pattern(std::string const &file)
{
	auto open = file.rfind('(');
	if (open != std::string::npos && file.back() == ')') {
		std::string archive = file.substr(0, open);
		// Without a slash, rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
		archive = archive.substr(archive.rfind('/') + 1);
		return "*" + archive + ":" + file.substr(open + 1, file.size() - open - 2);
	}
	return "*" + file.substr(file.rfind('/') + 1);
}

} // namespace

LinkMap read_link_map(std::string const &file)
{
	static std::regex const output_section(R"(^(\.[^\s]+)(\s.*)?$)");
	static std::regex const input_full(R"(^ ([^\s*][^\s]*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$)");
	LinkMap map;
	std::ifstream in(file);
	std::string line, output;
	bool in_memory_map = false;
	std::smatch m;
	while (std::getline(in, line)) {
		if (line.rfind("Linker script and memory map", 0) == 0)
			in_memory_map = true;
		if (!in_memory_map)
			continue;
		if (std::regex_match(line, m, output_section)) {
			output = m[1];
			continue;
		}
		// A long section name stands alone, and its address, size and file
		// follow on the next line, which this matches without the name.
		if (std::regex_match(line, m, input_full)) {
			uint64_t address = std::stoull(m[2], nullptr, 16), size = std::stoull(m[3], nullptr, 16);
			std::string from = m[4];
			// An empty piece covers no address, and could displace a real one that starts at the
			// same place. Text with a space in it is taken as something other than a file name.
			if (size == 0 || from.find(' ') != std::string::npos || from.rfind("load address", 0) == 0)
				continue;
			map[address] = {size, output, member_pattern(from)};
		}
	}
	return map;
}

Piece const *piece_at(LinkMap const &map, uint64_t address)
{
	// The candidate is the last piece starting at or before the address. With one at 0x401000 of
	// size 0x20, 0x40101f is inside and 0x401020 is not. The pointer returned refers into the map,
	// so it must not outlive it.
	auto i = map.upper_bound(address);
	if (i == map.begin())
		return nullptr;
	--i;
	return address < i->first + i->second.size ? &i->second : nullptr;
}

} // namespace trace
