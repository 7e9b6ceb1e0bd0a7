/*
 * The least a process can do to answer the same question: the three system
 * calls that it needs (clone, wait4, exit_group), with no C library and
 * nothing else around them. The probe makes these and two more, getpid and
 * rt_sigaction. The benchmark measures against it.
 */
#include <linux/sched.h>
#include <signal.h>
#include <sys/syscall.h>

static long
syscall4(long nr, long a, long b, long c, long d)
{
	long ret;
	register long r10 __asm__("r10") = d;
	__asm__ volatile("syscall"
			 : "=a"(ret)
			 : "a"(nr), "D"(a), "S"(b), "d"(c), "r"(r10)
			 : "rcx", "r11", "memory");
	return ret;
}

static int tid;

void
_start(void)
{
	long flags = CLONE_CHILD_SETTID | CLONE_CHILD_CLEARTID | SIGCHLD;
	long child = syscall4(SYS_clone, flags, 0, 0, (long)&tid);
	int status = 1;
	if (child == 0)
		syscall4(SYS_exit_group, 0, 0, 0, 0);
	if (child > 0 && syscall4(SYS_wait4, child, (long)&status, 0, 0) != child)
		status = 1;
	syscall4(SYS_exit_group, status != 0, 0, 0, 0);
	__builtin_unreachable();
}
