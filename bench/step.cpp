/*
 * Forks a child that asks to be traced and execs the program, then handles one stop at a time,
 * from whichever process waitpid reports, until none is left. The hooks choose how stopped
 * processes are resumed, and they run in the tracer while the process they are told of stands
 * still.
 */
#include "step.h"

#include "argv.h"

#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <unistd.h>

namespace step {

namespace {

// The child's exit statuses when it cannot become what the tracer follows.
constexpr int no_tracing = 126, no_exec = 127;

std::string ptrace_refused(const char *request)
{
	return std::string(request) + " refused: " + strerror(errno);
}

} // namespace

// The loop waits for any child, so the caller must have no others running: their statuses would be
// reaped here and lost.
Result run(std::vector<std::string> const &argv, Hooks const &hooks)
{
	Result r;
	auto args = c_strings(argv);
	char *no_env[] = {nullptr};
	pid_t top = fork();
	if (top == -1) {
		r.problem = std::string("fork: ") + strerror(errno);
		return r;
	}
	if (top == 0) {
		// Once traced, a successful exec stops the child with SIGTRAP. The first wait therefore
		// tells success, a stop, from failure, an exit.
		if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
			_exit(no_tracing);
		execve(args[0], args.data(), no_env);
		_exit(no_exec);
	}
	int status;
	if (waitpid(top, &status, 0) != top) {
		r.problem = std::string("waiting for ") + argv[0] + ": " + strerror(errno);
		return r;
	}
	if (!WIFSTOPPED(status)) {
		r.problem = WIFEXITED(status) && WEXITSTATUS(status) == no_tracing
				? "ptrace refused here (PTRACE_TRACEME)"
				: "could not start " + argv[0];
		return r;
	}
	long options = PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL;
	if (hooks.at_exit)
		options |= PTRACE_O_TRACEEXIT;
	if (ptrace(PTRACE_SETOPTIONS, top, nullptr, options) != 0) {
		r.problem = ptrace_refused("PTRACE_SETOPTIONS");
		kill(top, SIGKILL);
		waitpid(top, &status, 0);
		return r;
	}
	auto resume = hooks.on_step ? PTRACE_SINGLESTEP : PTRACE_CONT;
	std::set<pid_t> seen = {top};
	pid_t pid = top;
	for (;;) {
		if (WIFSTOPPED(status)) {
			int sig = WSTOPSIG(status), deliver = 0;
			// A newly attached process begins with a SIGSTOP that tracing causes, which must not
			// be delivered. insert() is true once per pid, so later SIGSTOPs are passed on.
			bool first_stop = sig == SIGSTOP && seen.insert(pid).second;
			if (hooks.at_exit && status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8))
				hooks.at_exit(pid);
			if (hooks.on_step && (sig == SIGTRAP || first_stop)) {
				user_regs_struct regs;
				if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) {
					r.problem = ptrace_refused("PTRACE_GETREGS");
					kill(top, SIGKILL);
				} else {
					// PEEKTEXT returns the word itself, so -1 can be data; only errno tells an
					// error.
					errno = 0;
					long word = ptrace(PTRACE_PEEKTEXT, pid, regs.rip, nullptr);
					bool read = errno == 0;
					hooks.on_step({pid, regs.rip, regs.rax, regs.rcx,
						       read && (word & 0xffff) == 0xa20f,
						       read && (word & 0xffff) == 0x050f,
						       {regs.rdi, regs.rsi, regs.rdx, regs.r10, regs.r8, regs.r9}});
				}
			} else if (sig != SIGTRAP && !first_stop) {
				deliver = sig;
			}
			ptrace(resume, pid, nullptr, deliver);
		} else if (pid == top) {
			r.status = status;
		}
		// __WALL includes clone children that do not signal with SIGCHLD. Running out of children
		// is the normal way out.
		pid = waitpid(-1, &status, __WALL);
		if (pid == -1)
			return r;
	}
}

} // namespace step
