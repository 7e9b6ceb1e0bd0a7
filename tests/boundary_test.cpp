// What the probe asks of the kernel, what its executable asks of the loader,
// and how it behaves when many run at once.
#include "machine.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <elf.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

extern char **environ;

namespace {

TEST(KernelBoundary, OneCloneOneWaitAndNothingElseTouched)
{
	probe::Outcome o = probe::run({.traced = true});
	ASSERT_EQ(o.setup_problem, "");
	ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "");

	// Nothing opened, mapped from a file, or written, by either process.
	// (The newer machines have only the at-calls, fork and vfork only clone.)
	std::set<uint64_t> const touching = {
#ifdef SYS_open
	    SYS_open, SYS_creat,
#endif
	    SYS_openat, SYS_openat2, SYS_open_by_handle_at, SYS_write, SYS_writev,
	    SYS_pwrite64, SYS_pwritev, SYS_pwritev2, SYS_sendfile};
	std::set<uint64_t> const creating = {
#ifdef SYS_fork
	    SYS_fork, SYS_vfork,
#endif
	    SYS_clone, SYS_clone3};
	std::vector<size_t> creations;
	for (size_t i = 0; i < o.calls.size(); i++) {
		probe::Call const &c = o.calls[i];
		EXPECT_FALSE(touching.count(c.nr)) << "system call " << c.nr << " by " << c.pid;
#ifndef __s390x__ // whose mmap takes its arguments in a block of memory
		if (c.nr == SYS_mmap) {
			EXPECT_TRUE(c.args[3] & MAP_ANONYMOUS) << "a file was mapped";
		}
#endif
		if (creating.count(c.nr))
			creations.push_back(i);
	}

	// Exactly one process created: a plain fork-like clone, with a word for
	// the kernel to write the child's id into, each where this machine's
	// order of clone's arguments puts it.
	ASSERT_EQ(creations.size(), 1u);
	probe::Call const &clone = o.calls[creations[0]];
	EXPECT_EQ(clone.pid, o.pid);
	EXPECT_EQ(clone.nr, uint64_t(SYS_clone));
	EXPECT_EQ(clone.args[FORKCHECK_CLONE_FLAGS_ARG], uint64_t(CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD));
	EXPECT_EQ(clone.args[FORKCHECK_CLONE_STACK_ARG], 0u) << "a stack of its own";
	EXPECT_NE(clone.args[FORKCHECK_CLONE_CHILD_ID_ARG], 0u) << "no child id word";
	ASSERT_TRUE(clone.returned);
	pid_t child = pid_t(clone.ret);
	ASSERT_GT(child, 0);

	std::vector<probe::Call> by_child, parent_after_clone;
	for (size_t i = creations[0] + 1; i < o.calls.size(); i++)
		(o.calls[i].pid == child ? by_child : parent_after_clone).push_back(o.calls[i]);

	// The child ends at once with status 0, and does nothing else.
	ASSERT_EQ(by_child.size(), 1u);
	EXPECT_EQ(by_child[0].nr, uint64_t(SYS_exit_group));
	EXPECT_EQ(by_child[0].args[0], 0u);

	// The parent waits for that child alone, then ends with status 0.
	ASSERT_EQ(parent_after_clone.size(), 2u);
	probe::Call const &wait = parent_after_clone[0], &exit = parent_after_clone[1];
	EXPECT_EQ(wait.nr, uint64_t(SYS_wait4));
	EXPECT_EQ(wait.args[0], uint64_t(child));
	EXPECT_NE(wait.args[1], 0u) << "no status word";
	EXPECT_EQ(wait.args[2], 0u) << "options";
	EXPECT_EQ(wait.args[3], 0u) << "usage record";
	EXPECT_EQ(wait.ret, child);
	EXPECT_EQ(exit.nr, uint64_t(SYS_exit_group));
	EXPECT_EQ(exit.args[0], 0u);
}

// Where the kernel's write of the child's id fails unreported (a memory cgroup
// at its limit with no OOM killer), the child finds its id word still 0, as
// a parent told a lie would: it must still only end, with the status that
// only its parent takes for success, and the parent alone answer, 0. A
// tracer zeroes the word here, before the child runs.
TEST(KernelBoundary, AChildWhoseIdWordWasNotWrittenOnlyEnds)
{
	int zeroed = 0;
	probe::Outcome o = probe::run({.traced = true, .on_new_process = [&](pid_t child, auto const &calls) {
		auto clone = std::find_if(calls.rbegin(), calls.rend(),
					  [](probe::Call const &c) { return c.nr == uint64_t(SYS_clone); });
		ASSERT_NE(clone, calls.rend());
		void *word = reinterpret_cast<void *>(clone->args[FORKCHECK_CLONE_CHILD_ID_ARG]);
		pid_t written = 0, zero = 0;
		iovec here = {&written, sizeof written}, there = {word, sizeof written};
		ASSERT_EQ(process_vm_readv(child, &here, 1, &there, 1, 0), ssize_t(sizeof written)) << strerror(errno);
		ASSERT_NE(written, 0) << "the kernel had not written the word yet";
		here = {&zero, sizeof zero};
		ASSERT_EQ(process_vm_writev(child, &here, 1, &there, 1, 0), ssize_t(sizeof zero)) << strerror(errno);
		zeroed++;
	}});
	ASSERT_EQ(o.setup_problem, "");
	ASSERT_EQ(zeroed, 1);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.out, "");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "wait status " << o.status;
	// The child asked who it is, and ended unsure of it.
	std::vector<uint64_t> by_child;
	for (probe::Call const &c : o.calls)
		if (c.pid != o.pid)
			by_child.push_back(c.nr);
	ASSERT_EQ(by_child, (std::vector<uint64_t>{SYS_getpid, SYS_exit_group}));
	EXPECT_EQ(std::find_if(o.calls.rbegin(), o.calls.rend(), [&](probe::Call const &c) {
		          return c.pid != o.pid;
	          })->args[0],
	          2u);
}

// A line written in pieces is torn apart among the lines of other probes that
// share the pipe; one write of it is kept whole. Each way to a line.
struct FailingRun {
	const char *name;
	probe::Rule rule;
	std::string line;
};
std::vector<FailingRun> const failing_runs = {
    {"fork", {SYS_clone, SECCOMP_RET_ERRNO | EAGAIN}, "fork failed: Resource temporarily unavailable"},
    {"wait", {SYS_wait4, SECCOMP_RET_ERRNO | ECHILD}, "wait failed: No child processes"},
    // The child's exit_group(0): the probe's own would come only after a
    // wrong answer, and be killed too.
    {"child", {SYS_exit_group, SECCOMP_RET_KILL_PROCESS, 0}, "child failed"},
};

TEST(KernelBoundary, AFailingRunWritesItsLineInOneCall)
{
	for (FailingRun const &f : failing_runs) {
		SCOPED_TRACE(f.name);
		probe::Rule const rule = f.rule;
		probe::Outcome o = probe::run({.setup = [rule] { probe::install_seccomp({rule}); }, .traced = true});
		ASSERT_EQ(o.setup_problem, "");
		std::string const line = probe::line_start() + f.line + "\n";
		ASSERT_EQ(o.err, line);
		std::vector<probe::Call> writes;
		for (probe::Call const &c : o.calls)
			if (c.nr == SYS_write || c.nr == SYS_writev)
				writes.push_back(c);
		ASSERT_EQ(writes.size(), 1u) << "the line took more than one system call";
		EXPECT_EQ(writes[0].pid, o.pid);
		EXPECT_EQ(writes[0].nr, uint64_t(SYS_write));
		EXPECT_EQ(writes[0].args[0], 2u);
		EXPECT_EQ(writes[0].args[2], line.size());
		EXPECT_EQ(writes[0].ret, int64_t(line.size()));
	}
}

// Read in the byte order of the file: s390x's is big-endian.
template <typename T> T in_order(T v, bool big)
{
	if (big == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__))
		return v;
	T r;
	auto *from = reinterpret_cast<unsigned char const *>(&v);
	auto *to = reinterpret_cast<unsigned char *>(&r);
	for (size_t i = 0; i < sizeof v; i++)
		to[i] = from[sizeof v - 1 - i];
	return r;
}

// The probe of the machine these tests were built for.
TEST(Executable, StaticWithHardenedSegments)
{
	std::ifstream file(probe::path(), std::ios::binary);
	std::string const image{std::istreambuf_iterator<char>(file), {}};
	ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
	Elf64_Ehdr eh;
	std::memcpy(&eh, image.data(), sizeof eh);
	ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
	ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
	bool const big = eh.e_ident[EI_DATA] == ELFDATA2MSB;
	auto const order = [big](auto &v) { v = in_order(v, big); };
	order(eh.e_type), order(eh.e_machine), order(eh.e_phoff), order(eh.e_phnum), order(eh.e_shoff),
	    order(eh.e_shnum);
	ASSERT_EQ(eh.e_machine, FORKCHECK_ELF_MACHINE);
	EXPECT_EQ(eh.e_type, ET_EXEC) << "position-independent: it would relocate itself at every start";
	ASSERT_LE(eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr), image.size());

	bool stack = false, relro = false;
	std::vector<Elf64_Phdr> executable;
	for (int i = 0; i < eh.e_phnum; i++) {
		Elf64_Phdr ph;
		std::memcpy(&ph, image.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
		order(ph.p_type), order(ph.p_flags), order(ph.p_offset), order(ph.p_vaddr), order(ph.p_filesz),
		    order(ph.p_memsz);
		if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
			executable.push_back(ph);
		EXPECT_NE(ph.p_type, PT_INTERP) << "asks for a program interpreter";
		if (ph.p_type == PT_LOAD) {
			EXPECT_FALSE((ph.p_flags & PF_W) && (ph.p_flags & PF_X))
			    << "segment " << i << " is writable and executable";
		}
		if (ph.p_type == PT_GNU_STACK) {
			stack = true;
			EXPECT_FALSE(ph.p_flags & PF_X) << "executable stack";
		}
		relro = relro || ph.p_type == PT_GNU_RELRO;
		if (ph.p_type == PT_DYNAMIC) {
			ASSERT_LE(ph.p_offset + ph.p_filesz, image.size());
			for (size_t at = 0; at + sizeof(Elf64_Dyn) <= ph.p_filesz; at += sizeof(Elf64_Dyn)) {
				Elf64_Dyn d;
				std::memcpy(&d, image.data() + ph.p_offset + at, sizeof d);
				order(d.d_tag);
				EXPECT_NE(d.d_tag, DT_NEEDED) << "needs a shared library";
			}
		}
	}
	EXPECT_TRUE(stack) << "no stack segment: the kernel would make the stack executable";
	EXPECT_TRUE(relro) << "no RELRO segment";

	// Read-only data stays out of the executable segments.
	ASSERT_LE(eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr), image.size());
	int data_sections = 0;
	for (int i = 0; i < eh.e_shnum; i++) {
		Elf64_Shdr sh;
		std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
		order(sh.sh_type), order(sh.sh_flags), order(sh.sh_addr), order(sh.sh_size);
		EXPECT_NE(sh.sh_type, uint32_t(SHT_SYMTAB)) << "not stripped";
		if (!(sh.sh_flags & SHF_ALLOC) || (sh.sh_flags & SHF_EXECINSTR) || sh.sh_size == 0)
			continue;
		data_sections++;
		for (Elf64_Phdr const &ph : executable)
			EXPECT_TRUE(sh.sh_addr + sh.sh_size <= ph.p_vaddr || sh.sh_addr >= ph.p_vaddr + ph.p_memsz)
			    << "section " << i << " of data lies in an executable segment";
	}
	EXPECT_GT(data_sections, 0);
}

TEST(Load, HundredsAtOnceAllSucceedAndLeaveNothing)
{
	probe::need_subreaper();
	// Each probe is two processes at most; some room is kept for the test
	// runner's own.
	std::string limit;
	long room = probe::process_headroom(&limit);
	int const probes = int(std::min(300L, (room - 16) / 2));
	if (probes < 20)
		GTEST_SKIP() << "too few processes may be created here for a load test: " << room << " more, under "
			     << limit;
	char *argv[] = {const_cast<char *>(probe::path()), nullptr};
	posix_spawn_file_actions_t quiet;
	posix_spawn_file_actions_init(&quiet);
	posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
	// Whatever the test runner was started with, the probes start from the defaults.
	posix_spawnattr_t defaults;
	posix_spawnattr_init(&defaults);
	sigset_t all, none;
	sigfillset(&all);
	sigemptyset(&none);
	posix_spawnattr_setsigdefault(&defaults, &all);
	posix_spawnattr_setsigmask(&defaults, &none);
	posix_spawnattr_setflags(&defaults, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

	std::set<pid_t> running;
	for (int i = 0; i < probes; i++) {
		pid_t pid;
		int e = posix_spawn(&pid, probe::path(), &quiet, &defaults, argv, environ);
		ASSERT_EQ(e, 0) << strerror(e);
		running.insert(pid);
	}
	posix_spawn_file_actions_destroy(&quiet);
	posix_spawnattr_destroy(&defaults);

	int failed = 0, strangers = 0, st;
	pid_t pid;
	auto deadline = std::chrono::steady_clock::now() + probe::time_limit;
	while ((pid = probe::waitpid_until(deadline, -1, &st, __WALL)) > 0) {
		if (!running.erase(pid))
			strangers++; // handed to us, the subreaper
		else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
			failed++;
	}
	if (pid == 0) {
		ADD_FAILURE() << running.size() << " probes had not ended after " << probe::time_limit.count()
			      << " s; they were ended";
		for (pid_t p : running)
			kill(p, SIGKILL);
		deadline = std::chrono::steady_clock::now() + probe::time_limit;
		while (probe::waitpid_until(deadline, -1, &st, __WALL) > 0)
			;
	}
	EXPECT_TRUE(running.empty());
	EXPECT_EQ(failed, 0);
	EXPECT_EQ(strangers, 0) << "orphans or zombies were left behind";
}

} // namespace
