#include <sys/syscall.h>
#include <sys/wait.h>

#include <err.h>
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

/*
 * clone's arguments after the flags and the stack come in one of three
 * orders, by machine. Only the child's id word is passed; the stack is the
 * parent's copy, as in fork, and there is no parent id word or TLS. The
 * machine table (cmake/machines.txt) says the same orders for the tests,
 * whose kernel boundary test checks that the probe's clone agrees with it,
 * on every machine the tests run on.
 */
#if defined(__x86_64__)
#define CLONE_ARGS(flags, child_id) (long)(flags), 0L, 0L, (child_id), 0L
#elif defined(__aarch64__) || defined(__riscv) || defined(__powerpc64__)
#define CLONE_ARGS(flags, child_id) (long)(flags), 0L, 0L, 0L, (child_id)
#elif defined(__s390x__)
#define CLONE_ARGS(flags, child_id) 0L, (long)(flags), 0L, (child_id), 0L
#else
#error "the order of clone's arguments on this machine is not known here"
#endif

/*
 * Process ids run below the kernel's PID_MAX_LIMIT, which pid_max cannot
 * exceed on a 64-bit machine. A clone or a wait4 that returns anything else
 * that is not an error was answered by someone other than the kernel.
 */
static const long id_limit = 4L << 20;

/* Only the kernel answers with a process id: a filter can make a call return
 * 0 or an error number, nothing else. */
static bool
is_id(long answer)
{
	return answer > 0 && answer < id_limit;
}

/* Whether two answers of getpid are the ids of two processes. */
static bool
two_processes(pid_t before, pid_t now)
{
	return is_id(before) && is_id(now) && now != before;
}

/*
 * Standard error is unbuffered, so err() would write its line in three
 * pieces, which probes sharing a pipe tear apart. A line buffer sends it in
 * one write, which a pipe keeps whole up to PIPE_BUF bytes. Set only on the
 * way to a diagnostic, so that a run that succeeds does not pay for it.
 * setvbuf fails only on a bad mode, and then the line still leaves, in
 * pieces; errno is kept for err().
 */
static void
one_write_lines()
{
	static char line[PIPE_BUF];
	int error = errno;
	(void)setvbuf(stderr, line, _IOLBF, sizeof line);
	errno = error;
}

int
main()
{
	/*
	 * The same clone that fork() makes, but made here, because fork()
	 * cannot tell a clone that created a process from one that a filter or
	 * a supervisor answered with 0, and the child id word it passes is the
	 * C library's own. This one is ours and starts at 0: the kernel writes
	 * the new process's id (never 0, in any PID namespace) into the child's
	 * copy of it, and nobody writes the parent's. That write can fail
	 * unreported (a memory cgroup at its limit with no OOM killer), so a
	 * process that sees 0 in both also asks who it is: only the child has
	 * another id than the one read before the clone, and both must be ids,
	 * or a filter that tells the two getpid calls apart by their leftover
	 * argument registers could answer one of them with an error and make
	 * the parent take itself for the child.
	 */
	pid_t self = getpid();
	/*
	 * A SIGCHLD left ignored by whoever executed us makes the kernel reap
	 * the child itself, and the wait then fails though the child was
	 * created and ended well. exec keeps no handler, only SIG_IGN, so the
	 * default is what any other start would have given. Should the reset be
	 * refused, the wait answers as it would have.
	 */
	(void)signal(SIGCHLD, SIG_DFL);
	pid_t child_id = 0;
	long child = syscall(SYS_clone,
	    CLONE_ARGS(SIGCHLD | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID, &child_id));
	if (child == 0 && (child_id != 0 || two_processes(self, getpid())))
		_exit(0); /* not exit(): the child must not run the parent's exit path */

	if (!is_id(child)) {
		one_write_lines();
		if (child == -1)
			err(1, "fork failed");
		/* No error to name: clone said it succeeded, with 0 here in the
		 * parent, or with a value that is no process id. */
		errx(1, "fork failed");
	}

	/*
	 * Wait for our own child, not for any child: a process started with a
	 * child of its own kept across exec would otherwise judge that one.
	 * wait4 is called directly because waitpid() narrows the kernel's
	 * answer to a pid_t, which turns a forged 0xffffffff into -1 with no
	 * error set. The kernel's status word never has bits 16 to 31 set, so
	 * a status that still has them was not written, whatever wait4 returned.
	 */
	int status = -1;
	long reaped = syscall(SYS_wait4, child, &status, 0L, 0L);
	bool ours = reaped == child && (status & ~0xffff) == 0;
	if (!ours || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		one_write_lines();
		if (reaped == -1)
			err(1, "wait failed");
		if (!ours)
			errx(1, "wait failed"); /* it returned without reaping */
		errx(1, "child failed");
	}
	return 0;
}
