// The fixture: runs the probe as its users do, under a condition that is set
// up in the child between fork and exec, and reports what came out.
#pragma once

#include <linux/seccomp.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace probe {

// The environment variable's value where it is set and not empty, else the
// built-in default: how a run is pointed at another build of the probe.
const char *given_or(const char *variable, const char *otherwise);

// The executable under test: the one built here, or the one that
// FORKCHECK_PROBE names (a probe linked with another C library, say).
const char *path();
// What its diagnostics begin with when it is started by that path: its
// name, without folders, and ": ".
std::string line_start();

// How long a run may take before the fixture ends it and fails its test.
constexpr std::chrono::seconds time_limit{10};

// Where the child execs; a setup may point it elsewhere.
extern std::string exec_path;

// For a setup, in the child: give up on the condition. The run then reports
// the reason instead of an outcome.
[[noreturn]] void setup_failed(const char *what);
[[noreturn]] void setup_skipped(const char *why);
inline void need(bool ok, const char *what)
{
	if (!ok)
		setup_failed(what);
}

// For a setup, as root: a copy of the probe that any user can run, alone in
// a folder on a file system of its own, mounted in a mount namespace of the
// child's own, so that nothing of it outlives the run whatever becomes of the
// test. Returns the copy's path (its folder holds nothing else); skips the
// run where the kernel refuses the mount. Not root: the probe's own path.
std::string copy_for_any_user();
// For a setup, as root: go on as a user id that runs nothing else, or skip
// the run where that cannot be had. Not root: nothing to do.
void become_other_user();

// Seccomp rules for the probe's process tree: a system call, optionally only
// when its first argument has a given value, and what the filter returns.
struct Rule {
	long nr;
	uint32_t action;
	int64_t arg0 = -1; // -1: any first argument
};
// Calls that no rule names get the last action. Returns the notification
// listener when flags ask for one; skips the run where the kernel does not
// know one of the flags, naming the first it lacks.
int install_seccomp(std::vector<Rule> const &rules, unsigned flags = 0, uint32_t otherwise = SECCOMP_RET_ALLOW);
// For a setup: skips the run, as install_seccomp does, where the kernel does
// not know one of these flags; installs nothing.
void need_seccomp_flags(unsigned flags);

struct Call {
	pid_t pid;
	uint64_t nr;
	uint64_t args[6];
	int64_t ret;
	bool returned;
};

struct Condition {
	std::function<void()> setup; // in the child, before exec
	std::vector<std::string> argv = {path()};
	std::vector<std::string> const *env = nullptr; // null: the test's own
	// Traced runs record every system call made after the exec; the hook
	// sees each one at its entry, with the probe's pid, and may change the
	// tracee's registers.
	bool traced = false;
	std::function<void(Call const &, pid_t probe)> on_entry;
	// Traced runs: sees each new process at its first stop, before it runs
	// any instruction of its own, with the calls recorded so far.
	std::function<void(pid_t, std::vector<Call> const &)> on_new_process;
	// Untraced runs: holds the probe's child at its exit_group(0), runs this
	// in the test meanwhile, then lets the child end.
	std::function<void(pid_t probe, pid_t child)> while_child_held;
	// Untraced runs: a supervisor on seccomp user notification answers
	// every call of these numbers that the probe and its child make, in the
	// test, as the hook says. With stops, the hook may call
	// stop_before_answering; the run is skipped where the kernel cannot keep
	// a signal pending while it holds a call (before Linux 5.19).
	struct {
		std::vector<long> nrs;
		std::function<seccomp_notif_resp(seccomp_notif const &)> answer;
		bool stops = false;
	} supervisor;
	// Namespaces (CLONE_NEW*) the probe starts in, made by the clone that
	// starts it; where the kernel refuses them the run is skipped.
	unsigned long namespaces = 0;
};

struct Outcome {
	std::string out, err;
	int status = -1;  // the probe's wait status
	int leftovers = 0; // processes handed to us once the probe had ended
	std::string setup_problem; // non-empty: no outcome; "skip: " leads a skip
	std::vector<Call> calls;   // traced runs only
	pid_t pid = -1;
};

Outcome run(Condition const &c);

// In a test, after a run: skips the test where the run was skipped, saying
// why, and fails it where its setup failed.
#define ASSERT_SET_UP(outcome)                                                                                     \
	do {                                                                                                       \
		if ((outcome).setup_problem.rfind("skip: ", 0) == 0)                                               \
			GTEST_SKIP() << (outcome).setup_problem.substr(6);                                         \
		ASSERT_EQ((outcome).setup_problem, "");                                                            \
	} while (0)

// For a supervisor's hook: stop the caller, whose call it holds, so that the
// stop is pending when the answer reaches it, and continue it once it has
// stopped. An answer of a restart code (-512 to -516) then has the kernel
// rerun the call, or its restart request, as after any stop in a call.
void stop_before_answering(pid_t caller);

// Leaves this process with a child that has already ended with the given
// status but has not been waited for, as a program that execs the probe
// while it still has a child would. Returns its id.
pid_t inherit_ended_child(int status);

// The kernel's code for "run this thread's restart request instead", which
// it never hands to a program, but a filter may answer with.
constexpr int erestart_restartblock = 516;

// For a setup, as PID 1 of a PID namespace of the run's own: leaves the
// probe a restart request that, when a filter's answer makes the kernel run
// it, writes into the probe's memory and "returns" the id of a child the
// probe already has: a poll over as many entries as that id, left when a
// signal whose handler never returned interrupted it, and placed where the
// probe's memory is zero (the end of its last writable page, at a fixed
// address, since it is not position-independent), entries that name
// descriptor 0, closed, so each counts and gets its revents written. The
// child is this process's second in the namespace (id 2) and has ended with
// status 0; the poll has two entries. Skips on machines without poll.
void leave_restart_request_returning_an_inherited_child();

// The six arguments of an mmap that a supervisor holds (s390x's mmap takes
// them in a block of memory, which is read from the caller's).
std::array<uint64_t, 6> mmap_arguments(seccomp_notif const &n);

// For a setup: leaves the probe a restart request that sleeps until a
// deadline a few seconds from now, then "returns" 0: a clock_nanosleep
// interrupted the same way. Its helper is the child the probe inherits.
void leave_restart_request_sleeping();

// For a setup, on x86-64: leaves the probe a restart request of a 32-bit
// call (int 0x80), a nanosleep interrupted the same way, whose word size
// the kernel keeps when the request itself is dropped. Skips elsewhere, and
// where the kernel runs no 32-bit calls.
void leave_restart_request_of_a_32_bit_call();

// The children of a process, as its /proc entry lists them.
std::vector<pid_t> children_of(pid_t pid);

// The state letter of /proc/PID/stat: R, S, T (stopped), Z and so on.
char state_of(pid_t pid);
// The parent's id, as /proc (the outer PID namespace's, where the tests
// mount none of their own) numbers it; pid 0 is the calling process. 0 where
// it cannot be read.
pid_t parent_of(pid_t pid);
// Where the process's stack started at exec (argc's address), the 28th field
// of /proc/PID/stat; 0 where it cannot be read.
uint64_t stack_start_of(pid_t pid);
// Whether the process reaches that state within the time limit.
testing::AssertionResult reaches_state(pid_t pid, char state);

// wait4, but no longer than until the deadline: then it returns 0, as it
// does with WNOHANG when nothing has changed. Needs SIGCHLD blocked, which
// is how the test process runs (see main).
pid_t waitpid_until(std::chrono::steady_clock::time_point deadline, pid_t pid, int *status, int flags);

// Where a cgroup of a test's own, limited by the pids controller (cgroup v1
// or v2), can be made beside or below this process's: "" where there is no
// such place.
std::string pids_cgroup_for_test(pid_t test);
// How many more processes (tasks) this process may create before its pids
// cgroups, or RLIMIT_NPROC for a user other than root, refuse; what limits
// it is told in *what. LONG_MAX where nothing does.
long process_headroom(std::string *what);

// Makes this process the reaper of whatever a probe leaves behind, if the
// kernel lets it (qemu-user does not); a test that counts what is left
// behind needs that, and throws without it.
bool become_subreaper();
void need_subreaper();

} // namespace probe
