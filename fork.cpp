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
 * parent's copy, as in fork. The machine table (cmake/machines.txt) says the
 * same orders for the tests, which check that the probe's clone agrees.
 */
#if defined(__x86_64__)
#define CLONE_ARGS(flags, child_id) (long)(flags), 0L, 0L, (child_id), 0L
#elif defined(__aarch64__) || (defined(__riscv) && __riscv_xlen == 64) || \
    (defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define CLONE_ARGS(flags, child_id) (long)(flags), 0L, 0L, 0L, (child_id)
#elif defined(__s390x__)
#define CLONE_ARGS(flags, child_id) 0L, (long)(flags), 0L, (child_id), 0L
#else
#error "the order of clone's arguments on this machine is not known here"
#endif

/* pid_max cannot exceed PID_MAX_LIMIT on a 64-bit machine. */
static const long id_limit = 4L << 20;

/*
 * How a process ends that cannot tell whether it is the child: see main.
 * Only the parent, reaping it, takes it for success.
 */
static const int unsure_child = 2;

static bool
is_id(long answer)
{
	return answer > 0 && answer < id_limit;
}

/*
 * Standard error is unbuffered, so err() would write its line in three
 * pieces, which probes sharing a pipe tear apart; a line buffer sends it in
 * one write. Set only on the way to a diagnostic, so that a run that
 * succeeds does not pay for it. errno is kept for err().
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
	 * The same clone that fork() makes, made here so that the answer rests
	 * on what the kernel wrote: fork() cannot tell a clone that created a
	 * process from one that a filter answered with 0. The kernel writes the
	 * new process's id, never 0, into the child's copy of child_id, and
	 * nobody writes the parent's.
	 *
	 * That write can fail unreported (a memory cgroup at its limit with no
	 * OOM killer), so a process that sees 0 in both asks getpid whether it
	 * is another process than before the clone. A filter can answer getpid
	 * too, even with an id (an error code that makes the kernel rerun a
	 * restart request left by whoever executed us), so such a process ends
	 * with unsure_child, not 0: from a real child the parent accepts it,
	 * and a parent fooled into this path ends the probe with a "no".
	 */
	pid_t self = getpid();
	/*
	 * A SIGCHLD left ignored by whoever executed us makes the kernel reap
	 * the child itself, and the wait then fails though the child ended
	 * well. exec keeps no handler, only SIG_IGN, so the default is what any
	 * other start would have given.
	 */
	(void)signal(SIGCHLD, SIG_DFL);
	pid_t child_id = 0;
	long child = syscall(SYS_clone,
	    CLONE_ARGS(SIGCHLD | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID, &child_id));
	/* _exit(), not exit(): the child must not run the parent's exit path. */
	if (child == 0) {
		if (child_id != 0)
			_exit(0);
		pid_t now = getpid();
		if (is_id(self) && is_id(now) && now != self)
			_exit(unsure_child);
	}

	if (!is_id(child)) {
		one_write_lines();
		if (child == -1)
			err(1, "fork failed");
		/* clone claimed success, with 0 here or with no process id. */
		errx(1, "fork failed");
	}

	/*
	 * Only our own child: one kept across exec is not what we asked about.
	 * wait4 directly, because waitpid() narrows the answer to a pid_t and
	 * turns a forged 0xffffffff into -1 with no error set. The kernel never
	 * sets bits 16 to 31 of the status, so a status that still has them was
	 * not written, whatever wait4 returned.
	 */
	int status = -1;
	long reaped = syscall(SYS_wait4, child, &status, 0L, 0L);
	bool ours = reaped == child && (status & ~0xffff) == 0;
	bool ended_well = WIFEXITED(status) &&
	    (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == unsure_child);
	if (!ours || !ended_well) {
		one_write_lines();
		if (reaped == -1)
			err(1, "wait failed");
		if (!ours)
			errx(1, "wait failed"); /* it returned without reaping */
		errx(1, "child failed");
	}
	return 0;
}
