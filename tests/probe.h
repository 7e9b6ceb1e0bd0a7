// The fixture: runs the probe as its users do, under a condition that is set
// up in the child between fork and exec, and reports what came out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace probe {

// The executable under test, and a copy of it that any user id can run
// (made only when the tests run as root; empty otherwise).
extern const char *const path;
std::string const &path_for_any_user();

// Where the child execs; a setup may point it elsewhere.
extern const char *exec_path;

// For a setup, in the child: give up on the condition. The run then reports
// the reason instead of an outcome.
[[noreturn]] void setup_failed(const char *what);
[[noreturn]] void setup_skipped(const char *why);
inline void need(bool ok, const char *what)
{
	if (!ok)
		setup_failed(what);
}

// Seccomp rules for the probe's process tree: a system call, optionally only
// when its first argument has a given value, and what the filter returns.
struct Rule {
	long nr;
	uint32_t action;
	int64_t arg0 = -1; // -1: any first argument
};
// Returns the notification listener when flags ask for one.
int install_seccomp(std::vector<Rule> const &rules, unsigned flags = 0);

struct Call {
	pid_t pid;
	uint64_t nr;
	uint64_t args[6];
	int64_t ret;
	bool returned;
};

struct Condition {
	std::function<void()> setup; // in the child, before exec
	std::vector<std::string> argv = {path};
	std::vector<std::string> const *env = nullptr; // null: the test's own
	// Traced runs record every system call made after the exec; the hook
	// sees each one at its entry, with the probe's pid, and may change the
	// tracee's registers.
	bool traced = false;
	std::function<void(Call const &, pid_t probe)> on_entry;
	// Untraced runs: runs in the test while the probe runs, before it is
	// waited for.
	std::function<void(pid_t probe)> meanwhile;
	// Untraced runs: holds the probe's child at its exit_group(0), runs this
	// in the test meanwhile, then lets the child end.
	std::function<void(pid_t probe, pid_t child)> while_child_held;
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

// The state letter of /proc/PID/stat: R, S, T (stopped), Z and so on.
char state_of(pid_t pid);
void wait_for_state(pid_t pid, char state);

// Makes this process the reaper of whatever a probe leaves behind.
void become_subreaper();

} // namespace probe
