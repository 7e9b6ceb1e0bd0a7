/*
 * The least that any program linked with the static C library can do for the
 * probe's job: the C library's start-up, then the three system calls that the
 * job needs, made directly (clone as fork makes it, wait4 for that child,
 * exit_group), with the default link. The probe makes two more (getpid and
 * rt_sigaction), which the paired difference includes. What the probe's executable decides is the
 * difference between the two.
 */
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

static int tid;

int
main(void)
{
	long child = syscall(SYS_clone, CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD, 0, 0, &tid, 0);
	if (child == 0)
		syscall(SYS_exit_group, 0);
	int status = 1;
	if (child > 0 && syscall(SYS_wait4, child, &status, 0, 0) != child)
		status = 1;
	syscall(SYS_exit_group, status != 0);
	return 1;
}
