// What the probe asks of the kernel, call by call, and how it writes a line.
#include "machine.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <set>
#include <vector>

namespace {

TEST(KernelBoundary, OneCloneOneWaitAndNothingElseTouched)
{
	probe::Outcome o = probe::run({.traced = true});
	ASSERT_SET_UP(o);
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

	// Before anything else, before the C library's start-up, the probe's
	// first call is an rt_sigreturn, which drops any restart request left
	// by whoever executed it.
	ASSERT_FALSE(o.calls.empty());
	EXPECT_EQ(o.calls[0].pid, o.pid);
	EXPECT_EQ(o.calls[0].nr, uint64_t(SYS_rt_sigreturn)) << "the first call";

	// Exactly one process created: a plain fork-like clone, with a word for
	// the kernel to write the child's id into, each where this machine's
	// order of clone's arguments puts it; not one that the kernel clears
	// again when the child ends, which whoever reads the child's /proc
	// files then would make it do.
	ASSERT_EQ(creations.size(), 1u);
	probe::Call const &clone = o.calls[creations[0]];
	EXPECT_EQ(clone.pid, o.pid);
	EXPECT_EQ(clone.nr, uint64_t(SYS_clone));
	EXPECT_EQ(clone.args[FORKCHECK_CLONE_FLAGS_ARG], uint64_t(CLONE_CHILD_SETTID | SIGCHLD));
	EXPECT_EQ(clone.args[FORKCHECK_CLONE_STACK_ARG], 0u) << "a stack of its own";
	ASSERT_TRUE(clone.returned);

	// The word is in the page the probe mapped last before the clone, shared
	// with the child, at the address it asked for.
	auto mapped = std::find_if(o.calls.rbegin() + long(o.calls.size() - creations[0]), o.calls.rend(),
				   [](probe::Call const &c) { return c.nr == uint64_t(SYS_mmap); });
	ASSERT_NE(mapped, o.calls.rend()) << "no page mapped before the clone";
	ASSERT_TRUE(mapped->returned);
	EXPECT_EQ(clone.args[FORKCHECK_CLONE_CHILD_ID_ARG], uint64_t(mapped->ret)) << "the word is not in that page";
#ifndef __s390x__
	EXPECT_EQ(mapped->args[0], uint64_t(mapped->ret)) << "not at the address asked for";
	EXPECT_EQ(mapped->args[3], uint64_t(MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE));
#endif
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
// at its limit with no OOM killer), the child finds the word still 0, as a
// parent told a lie would: it says no, and so does the parent, which finds
// the word unwritten too. A tracer zeroes the word here, before the child
// runs.
TEST(KernelBoundary, AChildWhoseIdWordWasNotWrittenSaysNo)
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
	ASSERT_SET_UP(o);
	ASSERT_EQ(zeroed, 1);
	std::string const line = probe::line_start() + "fork failed\n";
	EXPECT_EQ(o.err, line + line);
	EXPECT_EQ(o.out, "");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1) << "wait status " << o.status;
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
		ASSERT_SET_UP(o);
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

// On x86-64 the probe's first instructions hide the vDSO from the C library's
// start-up, which would read its ELF image for clock functions that the
// probe never calls: its pages, far from all else, would cost the parent
// faults and the page tables that map them. They find the vector's entry
// past argv and the environment, whatever their lengths, none included.
// Read at the clone: no page of it is resident.
TEST(KernelBoundary, TheVdsoIsNotRead)
{
#ifndef __x86_64__
	GTEST_SKIP() << "only x86-64's first instructions hide the vDSO";
#endif
	std::vector<std::string> const no_env, long_env(5000, "FORKCHECK_FILLER=" + std::string(100, 'x'));
	struct {
		const char *name;
		probe::Condition condition;
	} const runs[] = {
	    {"as the tests run it", {}},
	    {"no argv and no environment", {.argv = {}, .env = &no_env}},
	    {"many arguments and a long environment",
		{.argv = std::vector<std::string>(2000, probe::path()), .env = &long_env}},
	};
	for (auto const &r : runs) {
		SCOPED_TRACE(r.name);
		probe::Condition c = r.condition;
		c.traced = true;
		std::string resident = "not read";
		c.on_new_process = [&](pid_t, std::vector<probe::Call> const &calls) {
			auto clone = std::find_if(calls.rbegin(), calls.rend(),
						  [](probe::Call const &call) { return call.nr == uint64_t(SYS_clone); });
			ASSERT_NE(clone, calls.rend());
			std::ifstream smaps("/proc/" + std::to_string(clone->pid) + "/smaps");
			bool in_vdso = false;
			// A mapping's line starts with its range; its figures follow.
			for (std::string line; std::getline(smaps, line);) {
				if (line.find('-') < line.find(' '))
					in_vdso = line.size() >= 6 && line.compare(line.size() - 6, 6, "[vdso]") == 0;
				else if (in_vdso && line.rfind("Rss:", 0) == 0)
					resident = line.substr(line.find_first_not_of(' ', 4));
			}
		};
		probe::Outcome o = probe::run(c);
		ASSERT_SET_UP(o);
		ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status << " " << o.err;
		EXPECT_EQ(resident, "0 kB");
	}
}

// And that is the one word that they change of what the kernel put on the
// stack: the vDSO entry's type, now one to ignore. argc, argv, the
// environment and every other word of the auxiliary vector, its values
// included, are as exec left them when the probe clones; a walk that went one
// word astray would change another, or leave this one. Read at the probe's
// first call, before which it writes only below where the stack started (as
// /proc says), and again at the clone, from there up to the vector's end;
// the kernel's own copy of the vector, in /proc, says which entry is the
// vDSO's. Each run names its environment, so that no variable of the tests'
// own (a tunable that the C library copies) has its start-up change a word.
TEST(KernelBoundary, OnlyTheVdsoEntryOfTheStartingStackChanges)
{
#ifndef __x86_64__
	GTEST_SKIP() << "only x86-64's first instructions hide the vDSO";
#endif
	std::vector<std::string> const no_env, short_env = {"FORKCHECK_A=!", "FORKCHECK_B="},
						long_env(3000, "FORKCHECK_FILLER=" + std::string(40, '!'));
	struct {
		const char *name;
		probe::Condition condition;
	} const runs[] = {
	    {"a short environment", {.env = &short_env}},
	    {"no argv and no environment", {.argv = {}, .env = &no_env}},
	    {"many arguments and a long environment",
		{.argv = std::vector<std::string>(1000, probe::path()), .env = &long_env}},
	};
	for (auto const &r : runs) {
		SCOPED_TRACE(r.name);
		probe::Condition c = r.condition;
		c.traced = true;
		uint64_t start = 0;
		std::vector<uint64_t> at_exec, at_clone, kernel_auxv;
		std::string problem;
		// COUNT words of the stack from its start, FROM on, onto WORDS.
		auto const read_words = [&](pid_t pid, std::vector<uint64_t> &words, size_t from, size_t count) {
			for (size_t i = from; i < from + count; i++) {
				errno = 0;
				long w = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void *>(start + 8 * i), nullptr);
				if (errno != 0) {
					problem = std::string("PTRACE_PEEKDATA: ") + strerror(errno);
					return false;
				}
				words.push_back(uint64_t(w));
			}
			return true;
		};
		c.on_entry = [&](probe::Call const &call, pid_t probe) {
			if (call.pid != probe)
				return;
			if (at_exec.empty() && problem.empty()) {
				start = probe::stack_start_of(probe);
				std::ifstream auxv("/proc/" + std::to_string(probe) + "/auxv", std::ios::binary);
				for (uint64_t w; auxv.read(reinterpret_cast<char *>(&w), sizeof w);)
					kernel_auxv.push_back(w);
				if (start == 0 || kernel_auxv.empty()) {
					problem = "no start of the stack or no auxiliary vector in /proc";
					return;
				}
				// argc, argv and its null, the environment and its null,
				// then the vector as the kernel keeps it, AT_NULL last.
				std::vector<uint64_t> words;
				if (!read_words(probe, words, 0, 1) || !read_words(probe, words, 1, words[0] + 1))
					return;
				do
					if (!read_words(probe, words, words.size(), 1))
						return;
				while (words.back() != 0);
				if (read_words(probe, words, words.size(), kernel_auxv.size()))
					at_exec = words;
			} else if (call.nr == uint64_t(SYS_clone) && at_clone.empty() && !at_exec.empty())
				read_words(probe, at_clone, 0, at_exec.size());
		};
		probe::Outcome o = probe::run(c);
		ASSERT_SET_UP(o);
		ASSERT_EQ(problem, "");
		ASSERT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status << " " << o.err;
		ASSERT_FALSE(at_exec.empty());
		ASSERT_EQ(at_clone.size(), at_exec.size());
		size_t const auxv_at = at_exec.size() - kernel_auxv.size();
		ASSERT_TRUE(std::equal(kernel_auxv.begin(), kernel_auxv.end(), at_exec.begin() + long(auxv_at)))
		    << "the vector on the stack at the first call is not the kernel's";
		std::vector<uint64_t> expected = at_exec;
		for (size_t i = 0; i + 1 < kernel_auxv.size(); i += 2)
			if (kernel_auxv[i] == AT_SYSINFO_EHDR)
				expected[auxv_at + i] = AT_IGNORE;
		for (size_t i = 0; i < at_exec.size(); i++)
			EXPECT_EQ(at_clone[i], expected[i]) << "word " << i << " of " << at_exec.size() << ", "
							    << (i >= auxv_at ? "of the auxiliary vector" : "before it");
	}
}

} // namespace
