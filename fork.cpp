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
 * orders, by machine. Only the id words are passed; the stack is the
 * parent's copy, as in fork. The machine table (cmake/machines.txt) says the
 * same orders for the tests, which check that the probe's clone agrees.
 */
#if defined(__x86_64__)
#define CLONE_ARGS(flags, parent_id, child_id) (long)(flags), 0L, (parent_id), (child_id), 0L
#elif defined(__aarch64__) || (defined(__riscv) && __riscv_xlen == 64) || \
    (defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define CLONE_ARGS(flags, parent_id, child_id) (long)(flags), 0L, (parent_id), 0L, (child_id)
#elif defined(__s390x__)
#define CLONE_ARGS(flags, parent_id, child_id) 0L, (long)(flags), (parent_id), (child_id), 0L
#else
#error "the order of clone's arguments on this machine is not known here"
#endif

/* pid_max cannot exceed PID_MAX_LIMIT on a 64-bit machine. */
static const long id_limit = 4L << 20;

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

[[noreturn]] static void
fork_failed(bool with_error)
{
	one_write_lines();
	if (with_error)
		err(1, "fork failed");
	errx(1, "fork failed");
}

int
main()
{
	/*
	 * A SIGCHLD left ignored by whoever executed us makes the kernel reap
	 * the child itself, and the wait then fails though the child ended
	 * well. exec keeps no handler, only SIG_IGN, so the default is what any
	 * other start would have given.
	 */
	(void)signal(SIGCHLD, SIG_DFL);

	/*
	 * The same clone that fork() makes but for the id word, made here so
	 * that the answer rests on what the kernel wrote: fork() cannot tell a
	 * clone that created a process from one that a filter answered with 0.
	 *
	 * The kernel writes the child's id into the word in the parent when
	 * clone creates a process (CLONE_PARENT_SETTID), and into the child's
	 * copy when that process first runs (CLONE_CHILD_SETTID). A clone
	 * that a filter answers writes nothing, and nothing else writes it: a
	 * restart request left behind by whoever executed us could, but the
	 * probe's first instructions drop any (start.cpp). Not
	 * CLONE_CHILD_CLEARTID: anything that holds the child's memory when it
	 * exits (a reader of its /proc files) has the kernel clear the child's
	 * copy then. On the stack, whose page both processes write after the
	 * clone anyway, so that it costs no page fault of its own.
	 */
	volatile pid_t child_id = 0;
	long child = syscall(SYS_clone,
	    CLONE_ARGS(SIGCHLD | CLONE_PARENT_SETTID | CLONE_CHILD_SETTID, &child_id, &child_id));
	if (child == 0) {
		/* _exit(), not exit(): the child must not run the parent's exit path. */
		if (child_id != 0)
			_exit(0);
		/*
		 * Nothing was created, and a filter answered for clone; or,
		 * rarely, this is the child and the kernel could not write the
		 * word (a memory cgroup at its limit with no OOM killer), and
		 * the parent will say no as well.
		 */
		fork_failed(false);
	}
	if (!is_id(child))
		fork_failed(child == -1);
	/* An id, but not of a process that this clone created. */
	if (child_id != child)
		fork_failed(false);

	/*
	 * Only our own child: one kept across exec is not what we asked about.
	 * wait4 directly, because waitpid() narrows the answer to a pid_t and
	 * turns a forged 0xffffffff into -1 with no error set. The kernel never
	 * sets bits 16 to 31 of the status, so a status that still has them was
	 * not written, whatever wait4 returned.
	 */
	int status = -1;
	long reaped = syscall(SYS_wait4, child, &status, 0L, 0L);
	if (reaped != child || (status & ~0xffff) != 0) {
		one_write_lines();
		if (reaped == -1)
			err(1, "wait failed");
		errx(1, "wait failed"); /* it returned without reaping */
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		one_write_lines();
		errx(1, "child failed");
	}
	return 0;
}
