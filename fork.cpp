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
 * parent's copy, as in fork, and there is no parent id word or TLS.
 */
#if defined(__x86_64__)
#define CLONE_ARGS(flags, child_id) (flags), 0L, 0L, (child_id), 0L
#elif defined(__aarch64__) || defined(__riscv) || defined(__powerpc64__)
#define CLONE_ARGS(flags, child_id) (flags), 0L, 0L, 0L, (child_id)
#elif defined(__s390x__)
#define CLONE_ARGS(flags, child_id) 0L, (flags), 0L, (child_id), 0L
#else
#error "the order of clone's arguments on this machine is not known here"
#endif

int
main()
{
	/*
	 * The same clone that fork() makes, but made here, because fork()
	 * cannot tell a clone that created a process from one that a filter or
	 * a supervisor answered with 0, and the child id word it passes is the
	 * C library's own. This one is ours and starts at 0: the kernel writes
	 * the new process's id (never 0, in any PID namespace) into the child's
	 * copy of it, and nobody writes the parent's.
	 */
	pid_t child_id = 0;
	pid_t child = pid_t(syscall(SYS_clone,
	    CLONE_ARGS(SIGCHLD | CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID, &child_id)));
	if (child == 0 && child_id != 0)
		_exit(0); /* not exit(): the child must not run the parent's exit path */

	/*
	 * Standard error is unbuffered, so err() would write its line in three
	 * pieces, which probes sharing a pipe tear apart. A line buffer sends it
	 * in one write, which a pipe keeps whole up to PIPE_BUF bytes. Set only
	 * on the way to a diagnostic, so that a run that succeeds does not pay
	 * for it. setvbuf fails only on a bad mode, and then the line still
	 * leaves, in pieces; errno is kept for err().
	 */
	static char line[PIPE_BUF];
	int error;
	if (child <= 0) { /* clone failed, or returned 0 here, in the parent */
		error = errno;
		(void)setvbuf(stderr, line, _IOLBF, sizeof line);
		errno = error;
		if (child == -1)
			err(1, "fork failed");
		errx(1, "fork failed"); /* no error to name: clone said it succeeded */
	}

	/*
	 * Wait for our own child, not for any child: a process started with a
	 * child of its own kept across exec would otherwise judge that one. The
	 * kernel's status word never has bits 16 to 31 set, so a status that
	 * still has them was not written, whatever wait4 returned.
	 */
	int status = -1;
	pid_t reaped = waitpid(child, &status, 0);
	bool ours = reaped == child && (status & ~0xffff) == 0;
	if (!ours || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		error = errno;
		(void)setvbuf(stderr, line, _IOLBF, sizeof line);
		errno = error;
		if (reaped == -1)
			err(1, "wait failed");
		if (!ours)
			errx(1, "wait failed"); /* it returned without reaping */
		errx(1, "child failed");
	}
	return 0;
}
