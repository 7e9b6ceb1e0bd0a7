#include <sys/wait.h>

#include <err.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int
main()
{
	/*
	 * A seccomp filter can make clone return 0 without running it, and the
	 * probe would take itself for the child. The clone writes the new
	 * thread's id into the C library's thread descriptor (CLONE_CHILD_SETTID),
	 * and the thread's CPU clock is named after that id without a system
	 * call: a child that still has its parent's clock is no new process.
	 */
	clockid_t parent, self;
	pthread_getcpuclockid(pthread_self(), &parent);
	pid_t child = fork();
	if (child == 0) {
		pthread_getcpuclockid(pthread_self(), &self);
		if (self != parent)
			_exit(0); /* not exit(): the child must not run the parent's exit path */
	}

	/*
	 * Standard error is unbuffered, so err() would write its line in three
	 * pieces, which probes sharing a pipe tear apart. A line buffer sends it
	 * in one write, which a pipe keeps whole up to PIPE_BUF bytes. Set only
	 * here, on the way to a diagnostic, so that a run that succeeds does not
	 * pay for it.
	 */
	static char line[PIPE_BUF];
	if (child <= 0) { /* fork failed, or returned 0 here, in the parent */
		setvbuf(stderr, line, _IOLBF, sizeof line);
		if (child == -1)
			err(1, "fork failed");
		errx(1, "fork failed"); /* no error to name: clone said it succeeded */
	}

	/*
	 * Wait for our own child, not for any child: a process started with a
	 * child of its own kept across exec would otherwise judge that one.
	 * Only a return of that child means the status word was written.
	 */
	int status;
	pid_t reaped = waitpid(child, &status, 0);
	if (reaped != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		setvbuf(stderr, line, _IOLBF, sizeof line);
		if (reaped == -1)
			err(1, "wait failed");
		if (reaped != child)
			errx(1, "wait failed"); /* it returned without reaping */
		errx(1, "child failed");
	}
	return 0;
}
