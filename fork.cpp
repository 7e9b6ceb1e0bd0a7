#include <sys/wait.h>

#include <err.h>
#include <unistd.h>

int
main()
{
	pid_t child = fork();
	if (child == -1)
		err(1, "fork failed");
	if (child == 0)
		_exit(0); /* not exit(): the child must not run the parent's exit path */

	/*
	 * Wait for our own child, not for any child: a process started with a
	 * child of its own kept across exec would otherwise judge that one.
	 */
	int status;
	if (waitpid(child, &status, 0) == -1)
		err(1, "wait failed");
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
		errx(1, "child failed");
	return 0;
}
