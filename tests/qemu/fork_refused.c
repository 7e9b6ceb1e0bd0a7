// Runs a command with the creation of processes refused by a seccomp filter:
// fork, vfork, and clone without CLONE_VM fail with the given error; clone3
// says ENOSYS, so that threads, which the C library asks of clone3 first,
// fall back to clone with CLONE_VM, which passes. An emulator such as
// qemu-user keeps its threads, and its guest's fork fails as the host's does.
//   fork-refused ERRNO COMMAND [ARG...]
// Or writes that filter, or one that refuses wait4 alone, to standard output
// as the compiled program that bwrap --seccomp FD reads:
//   fork-refused --print ERRNO | fork-refused --print-wait4 ERRNO
#include "machine.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <linux/sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <err.h>
#include <errno.h>

static int
print(struct sock_filter const *f, size_t size)
{
	if (fwrite(f, size, 1, stdout) != 1 || fflush(stdout) != 0)
		err(1, "standard output");
	return 0;
}

int
main(int argc, char **argv)
{
	if (argc < 3)
		errx(2, "usage: fork-refused ERRNO COMMAND [ARG...] | fork-refused --print[-wait4] ERRNO");
	int printed = argv[1][0] == '-';
	unsigned refused = SECCOMP_RET_ERRNO | (unsigned)atoi(argv[printed ? 2 : 1]);
	if (strcmp(argv[1], "--print-wait4") == 0) {
		struct sock_filter w[] = {
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MACHINE_AUDIT_ARCH, 1, 0),
			BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
			BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
			BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_wait4, 0, 1),
			BPF_STMT(BPF_RET | BPF_K, refused),
			BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
		};
		return print(w, sizeof w);
	}
	struct sock_filter f[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MACHINE_AUDIT_ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
#ifdef SYS_fork /* the newer machines have only clone */
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fork, 1, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_vfork, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, refused),
#endif
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, MACHINE_ARG_LOW_HALF(FORKCHECK_CLONE_FLAGS_ARG)),
		BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_VM, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, refused),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	if (strcmp(argv[1], "--print") == 0)
		return print(f, sizeof f);
	struct sock_fprog prog = {sizeof f / sizeof f[0], f};
	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		err(1, "no_new_privs");
	if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
		err(1, "seccomp");
	execvp(argv[2], argv + 2);
	err(127, "%s", argv[2]);
}
