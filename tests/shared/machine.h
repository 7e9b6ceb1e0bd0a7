/*
 * What the tests need to know of the machine they are built for: the audit
 * architecture that a seccomp filter checks, where a filter finds the low
 * half of an argument, and the register set (NT_PRSTATUS) in which a tracer
 * finds a system call's first argument at the call's entry (or, as
 * MACHINE_FIRST_ARGUMENT_READ_ONLY, why it cannot change it). The order of
 * clone's arguments comes from the machine table, cmake/machines.txt, as
 * FORKCHECK_CLONE_FLAGS_ARG, FORKCHECK_CLONE_STACK_ARG and
 * FORKCHECK_CLONE_CHILD_ID_ARG, and the ELF machine as FORKCHECK_ELF_MACHINE.
 * C and C++ alike.
 */
#pragma once

#include <linux/audit.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/user.h>

#if defined(__x86_64__)
#define MACHINE_AUDIT_ARCH AUDIT_ARCH_X86_64
typedef struct user_regs_struct machine_registers;
#define MACHINE_FIRST_ARGUMENT(regs) ((regs).rdi)
#elif defined(__aarch64__)
#define MACHINE_AUDIT_ARCH AUDIT_ARCH_AARCH64
typedef struct user_regs_struct machine_registers;
#define MACHINE_FIRST_ARGUMENT(regs) ((regs).regs[0])
#elif defined(__riscv) && __riscv_xlen == 64
#include <asm/ptrace.h>
#define MACHINE_AUDIT_ARCH AUDIT_ARCH_RISCV64
typedef struct user_regs_struct machine_registers;
#define MACHINE_FIRST_ARGUMENT(regs) ((regs).a0)
/*
 * At a call's entry the kernel has already moved a0 to orig_a0, whence the
 * call takes its first argument, and no register set of ptrace holds orig_a0
 * (Linux 6.12): a tracer cannot change that argument here.
 */
#define MACHINE_FIRST_ARGUMENT_READ_ONLY "a tracer cannot change a call's first argument on riscv64: the kernel takes it from orig_a0, which no ptrace register set holds"
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define MACHINE_AUDIT_ARCH AUDIT_ARCH_PPC64LE
typedef struct pt_regs machine_registers;
#define MACHINE_FIRST_ARGUMENT(regs) ((regs).gpr[3])
#elif defined(__s390x__)
#define MACHINE_AUDIT_ARCH AUDIT_ARCH_S390X
typedef struct _user_regs_struct machine_registers;
/* gpr2 carries the result; the call reads its first argument from here. */
#define MACHINE_FIRST_ARGUMENT(regs) ((regs).orig_gpr2)
#else
#error "the tests know nothing of this machine: add it here and to cmake/machines.txt"
#endif

/*
 * seccomp_data holds each argument as a 64-bit word in the machine's byte
 * order, and a filter loads 32 bits at a time: the low half is the second
 * word on a big-endian machine (s390x).
 */
#define MACHINE_ARG_LOW_HALF(n) \
	(offsetof(struct seccomp_data, args[n]) + (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0))
