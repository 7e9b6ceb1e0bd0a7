/*
 * The first process of a test machine (machine.sh): mounts what the tests need,
 * runs them, says on the console how they ended, and powers the machine off.
 * The kernel hands it the unknown name=value words of its command line as
 * its environment: GTEST_FILTER and FORKCHECK_PROBE for the tests.
 */
#include <err.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static void mount_or_die(const char *type, const char *where)
{
	mkdir(where, 0755);
	if (mount(type, where, type, 0, NULL) != 0)
		err(1, "mount %s on %s", type, where);
}

int main(void)
{
	/* The initramfs has no device nodes: the console comes with devtmpfs. */
	mount_or_die("devtmpfs", "/dev");
	int console = open("/dev/console", O_RDWR);
	if (console == -1 || dup2(console, 0) == -1 || dup2(console, 1) == -1 || dup2(console, 2) == -1)
		return 1;
	if (console > 2)
		close(console);
	setvbuf(stdout, NULL, _IOLBF, 0);
	struct utsname u;
	/*
	 * On a line of its own: the firmware may leave the console in the
	 * middle of one ("Booting from ROM.." with no newline), and the
	 * verdict reads whole lines.
	 */
	if (uname(&u) == 0)
		printf("\nforkcheck-vm: booted Linux %s on %s\n", u.release, u.machine);

	mount_or_die("proc", "/proc");
	mount_or_die("sysfs", "/sys");
	mount_or_die("tmpfs", "/tmp");
	mount_or_die("cgroup2", "/sys/fs/cgroup");
	/* The pids cgroup rows make their cgroups below the root. */
	int control = open("/sys/fs/cgroup/cgroup.subtree_control", O_WRONLY);
	if (control == -1 || write(control, "+pids", 5) != 5)
		warn("cannot enable the pids controller");
	if (control != -1)
		close(control);

	/* The most a 64-bit kernel allows, so that the row about an id at the top
	 * of the range has an id above every smaller limit. */
	int pid_max = open("/proc/sys/kernel/pid_max", O_WRONLY);
	if (pid_max == -1 || write(pid_max, "4194304", 7) != 7)
		warn("cannot raise pid_max");
	if (pid_max != -1)
		close(pid_max);

	char *const argv[] = {"/forkcheck_tests", NULL};
	pid_t tests = fork();
	if (tests == -1)
		err(1, "fork");
	if (tests == 0) {
		execv(argv[0], argv);
		err(127, "%s", argv[0]);
	}
	/* As PID 1 it is handed every orphan: reap them all until the tests end. */
	int status;
	pid_t pid;
	while ((pid = wait(&status)) != tests)
		if (pid == -1)
			err(1, "wait");
	if (WIFEXITED(status))
		printf("forkcheck-vm: the tests exited with status %d\n", WEXITSTATUS(status));
	else
		printf("forkcheck-vm: the tests were ended by signal %d\n", WTERMSIG(status));
	/* The verdict is read from the console: let it all out before the power goes. */
	tcdrain(1);
	reboot(RB_POWER_OFF);
	return 1;
}
