/*
 * The probe's first instructions, run before the C library's start-up: they
 * drop any restart request that whoever executed us left behind.
 *
 * A call that a signal interrupted leaves a restart request, which exec
 * keeps. When a later call returns ERESTART_RESTARTBLOCK (a filter can answer
 * any call so) while a stop is pending, the kernel runs the request in that
 * call's place, and the request can write into our memory, at an address
 * chosen before exec: a sleep's remaining time, a poll's events. Only the
 * return from a signal handler, rt_sigreturn, drops it. So the first system
 * call of the probe is an rt_sigreturn, on a signal frame made here that
 * holds the registers as the kernel started us and goes on at the C
 * library's _start, as if the kernel had started us there. No call comes
 * before it to carry the request.
 *
 * If a filter answers the rt_sigreturn instead of the kernel, whatever it
 * answers and whatever was written meanwhile, execution goes on behind the
 * call, into an instruction that the machine refuses: the probe ends by
 * SIGILL, never with 0.
 *
 * The frame sets the signal mask too, and what was blocked before cannot be
 * known without a call: afterwards none is. It sets no alternate signal
 * stack, as exec leaves none.
 *
 * The offsets below are the kernel's signal frame for each machine; the C
 * library's ucontext_t has the same layout, which the assertions check.
 */
#include <asm/unistd.h>
#include <signal.h>
#include <stddef.h>
#include <sys/auxv.h>
#include <sys/time.h>
#include <time.h>
#include <ucontext.h>

#define STRING(x) #x
#define EXPANDED(x) STRING(x)

#if defined(__x86_64__)
/* The signal frame, from the stack pointer at the call: the ucontext. */
#define UC 0
#define GREG(n) (UC + 40 + 8 * (n))
#define SIGMASK (UC + 296)
#define FRAME_SIZE 304
static_assert(offsetof(ucontext_t, uc_mcontext.gregs) == GREG(0) - UC);
static_assert(offsetof(ucontext_t, uc_sigmask) == SIGMASK - UC);
static_assert(offsetof(ucontext_t, uc_stack.ss_flags) == 24);
static_assert(REG_R8 == 0 && REG_R15 == 7 && REG_RDI == 8 && REG_RCX == 14 && REG_RSP == 15 && REG_RIP == 16 &&
    REG_EFL == 17 && REG_CSGSFS == 18 && REG_CR2 == 22);
static_assert(SS_DISABLE == 2);
/* Below the frame: the kernel's struct sigaction (handler, flags, restorer,
 * mask), struct itimerval and struct timespec, and a word that says the
 * sleep was cut short. */
#define OLD_ACTION 0
#define NEW_ACTION 32
#define OLD_TIMER 64
#define NEW_TIMER 96
#define SLEEP 128
#define TIME_LEFT 144
#define DONE 160
#define LOCALS 176
#define SA_RESTORER 0x04000000
#define REAL_TIMER 0
static_assert(ITIMER_REAL == REAL_TIMER && SIGALRM == 14);
static_assert(sizeof(itimerval) == 32 && offsetof(itimerval, it_value.tv_usec) == 24);
static_assert(sizeof(timespec) == 16 && offsetof(timespec, tv_nsec) == 8);
static_assert(LOCALS % 16 == 0 && FRAME_SIZE % 16 == 0);
asm(R"(
	.text
	.globl forkcheck_entry
	.type forkcheck_entry, @function
forkcheck_entry:
	# Built downwards by pushes, so that no register is touched before
	# it is kept: the signal mask, none blocked
	push $0
	# __reserved1, fpstate (none: the initial state), cr2, oldmask, trapno, err
	.rept 8 + 5
	push $0
	.endr
	# cs, gs, fs, ss: filled below
	push $0
	pushfq
	# rip, rsp: filled below
	push $0
	push $0
	push %rcx
	push %rax
	push %rdx
	push %rbx
	push %rbp
	push %rsi
	push %rdi
	push %r15
	push %r14
	push %r13
	push %r12
	push %r11
	push %r10
	push %r9
	push %r8
	# uc_stack: size, flags (SS_DISABLE), pointer; uc_link; uc_flags
	push $0
	push $2
	push $0
	push $0
	push $0
	lea )" EXPANDED(FRAME_SIZE) R"((%rsp), %rax
	mov %rax, )" EXPANDED(GREG(15)) R"((%rsp)
	lea forkcheck_word_size(%rip), %rax
	mov %rax, )" EXPANDED(GREG(16)) R"((%rsp)
	xor %eax, %eax
	mov %cs, %ax
	mov %ax, )" EXPANDED(GREG(18)) R"((%rsp)
	mov %ss, %ax
	mov %ax, )" EXPANDED(GREG(18)) R"(+6(%rsp)
	mov $)" EXPANDED(__NR_rt_sigreturn) R"(, %eax
	syscall
	ud2
	.size forkcheck_entry, . - forkcheck_entry

	# Here with the registers and the stack as exec left them, the frame
	# still below the stack, and no restart request. But the request's
	# word size stays: set by a 32-bit call (int 0x80), the kernel would
	# run the next restart in our 64-bit calls as syscall 0, read, on that
	# call's first three arguments. Only a 64-bit call that a signal
	# interrupts while it leaves a request sets it back: a sleep that our
	# own timer cuts short, which the kernel proves by writing the time
	# left. Each call below has its third argument 0, or its second, so
	# that read in its place writes nothing.
	# The calls that set the timer, and SIGALRM's action, from memory at
	# ADDRESS: each with its third argument 0.
	.equ new_timer_from_frame, )" EXPANDED(NEW_TIMER - LOCALS) R"(
	.macro set_timer address
	mov $)" EXPANDED(__NR_setitimer) R"(, %eax
	mov $)" EXPANDED(REAL_TIMER) R"(, %edi
	lea \address, %rsi
	xor %edx, %edx
	syscall
	.endm
	.macro set_alarm_action address
	mov $)" EXPANDED(__NR_rt_sigaction) R"(, %eax
	mov $)" EXPANDED(SIGALRM) R"(, %edi
	lea \address, %rsi
	xor %edx, %edx
	mov $8, %r10d
	syscall
	.endm
	.type forkcheck_word_size, @function
forkcheck_word_size:
	lea -)" EXPANDED(FRAME_SIZE) R"((%rsp), %rbx
	lea -)" EXPANDED(LOCALS) R"((%rbx), %rsp
	mov %rsp, %rdi
	xor %eax, %eax
	mov $)" EXPANDED(LOCALS / 8) R"(, %ecx
	rep stosq
	# SIGALRM's action, to be given back
	mov $)" EXPANDED(__NR_rt_sigaction) R"(, %eax
	mov $)" EXPANDED(SIGALRM) R"(, %edi
	xor %esi, %esi
	lea )" EXPANDED(OLD_ACTION) R"((%rsp), %rdx
	mov $8, %r10d
	syscall
	lea forkcheck_alarm(%rip), %rax
	mov %rax, )" EXPANDED(NEW_ACTION) R"((%rsp)
	movq $)" EXPANDED(SA_RESTORER) R"(, )" EXPANDED(NEW_ACTION) R"(+8(%rsp)
	lea forkcheck_alarm_return(%rip), %rax
	mov %rax, )" EXPANDED(NEW_ACTION) R"(+16(%rsp)
	set_alarm_action )" EXPANDED(NEW_ACTION) R"((%rsp)
	# The real-time interval timer, to be given back
	mov $)" EXPANDED(__NR_getitimer) R"(, %eax
	mov $)" EXPANDED(REAL_TIMER) R"(, %edi
	lea )" EXPANDED(OLD_TIMER) R"((%rsp), %rsi
	xor %edx, %edx
	syscall
	# Our timer, of 8 us at first, and a sleep of half a second that it
	# cuts short. At each SIGALRM the handler gives the timer twice as
	# long and sets it again, so that one is set whenever the sleep
	# begins, however long the probe waits for a processor before that;
	# a sleep that it cuts short leaves no time to the timer slack that
	# exec keeps. A sleep that a supervisor holds until the timer fires
	# ends with nothing written: the next of sixteen tries gives the
	# timer twice as long again.
	movq $8, )" EXPANDED(NEW_TIMER) R"(+24(%rsp)
	movq $500000000, )" EXPANDED(SLEEP) R"(+8(%rsp)
	mov $16, %r13d
1:	set_timer )" EXPANDED(NEW_TIMER) R"((%rsp)
	movq $0, )" EXPANDED(TIME_LEFT) R"((%rsp)
	movq $0, )" EXPANDED(TIME_LEFT) R"(+8(%rsp)
	mov $)" EXPANDED(__NR_nanosleep) R"(, %eax
	lea )" EXPANDED(SLEEP) R"((%rsp), %rdi
	lea )" EXPANDED(TIME_LEFT) R"((%rsp), %rsi
	xor %edx, %edx
	syscall
	mov )" EXPANDED(TIME_LEFT) R"((%rsp), %rax
	or )" EXPANDED(TIME_LEFT) R"(+8(%rsp), %rax
	jnz 2f
	call forkcheck_longer
	dec %r13d
	jnz 1b
	# Never cut short: a filter answered for the sleep or the timer.
	ud2
2:	movq $1, )" EXPANDED(DONE) R"((%rsp)
	movq $0, )" EXPANDED(NEW_TIMER) R"(+24(%rsp)
	set_timer )" EXPANDED(NEW_TIMER) R"((%rsp)
	# Our timer stopped, and no signal of it left pending: the action and
	# then the timer as they were.
	set_alarm_action )" EXPANDED(OLD_ACTION) R"((%rsp)
	set_timer )" EXPANDED(OLD_TIMER) R"((%rsp)
	# The C library's start-up reads the vDSO's ELF image, for clock
	# functions that the probe never calls; its pages lie far from all
	# else that we touch, so the reading costs the parent a fault and the
	# page tables that map them, more than the sleep above costs
	# (docs/speed.md). So the vDSO's entry in the auxiliary vector,
	# on the stack above the frame, becomes one to ignore: after argc,
	# argv and its null, and the environment and its null, the vector's
	# pairs up to AT_NULL. The kernel's own copy, in /proc, keeps it.
	lea )" EXPANDED(FRAME_SIZE) R"((%rbx), %rcx
	mov (%rcx), %rax
	lea 16(%rcx,%rax,8), %rcx
3:	add $8, %rcx
	cmpq $0, -8(%rcx)
	jne 3b
4:	mov (%rcx), %rax
	test %rax, %rax
	jz 6f
	cmp $)" EXPANDED(AT_SYSINFO_EHDR) R"(, %rax
	jne 5f
	movq $)" EXPANDED(AT_IGNORE) R"(, (%rcx)
5:	add $16, %rcx
	jmp 4b
6:	# On to _start, on the same frame: the registers as exec left them.
	lea _start(%rip), %rax
	mov %rax, )" EXPANDED(GREG(16)) R"((%rbx)
	mov %rbx, %rsp
	mov $)" EXPANDED(__NR_rt_sigreturn) R"(, %eax
	syscall
	ud2
	.size forkcheck_word_size, . - forkcheck_word_size

	# The handler, with rbx still at the frame, as throughout the code
	# above: once the sleep was cut short, it leaves the timer stopped.
forkcheck_alarm:
	cmpq $0, )" EXPANDED(DONE - LOCALS) R"((%rbx)
	jne 2f
	call forkcheck_longer
	set_timer new_timer_from_frame(%rbx)
2:	ret
	# The timer twice as long, up to half a second.
forkcheck_longer:
	mov )" EXPANDED(NEW_TIMER + 24 - LOCALS) R"((%rbx), %rax
	cmp $250000, %rax
	jae 1f
	shl %rax
	mov %rax, )" EXPANDED(NEW_TIMER + 24 - LOCALS) R"((%rbx)
1:	ret
	# rdx held the handler's frame: 0, so that read in place of the
	# return writes nothing.
forkcheck_alarm_return:
	xor %edx, %edx
	mov $)" EXPANDED(__NR_rt_sigreturn) R"(, %eax
	syscall
	ud2
)");
#endif

#if defined(__aarch64__)
/* The signal frame, from the stack pointer at the call: siginfo, then the ucontext. */
#define UC 128
#define XREGS (UC + 184)
#define SP (UC + 432)
#define PC (UC + 440)
#define SIGMASK (UC + 40)
#define SS_FLAGS (UC + 24)
#define RESERVED (UC + 464)
#define FRAME_SIZE (UC + 4560)
static_assert(offsetof(ucontext_t, uc_mcontext.regs) == XREGS - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.sp) == SP - UC && offsetof(ucontext_t, uc_mcontext.pc) == PC - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.__reserved) == RESERVED - UC);
static_assert(offsetof(ucontext_t, uc_sigmask) == SIGMASK - UC);
static_assert(offsetof(ucontext_t, uc_stack.ss_flags) == SS_FLAGS - UC);
static_assert(sizeof(ucontext_t) == FRAME_SIZE - UC && FRAME_SIZE % 16 == 0);
static_assert(FPSIMD_MAGIC == 0x46508001 && sizeof(struct fpsimd_context) == 528);
static_assert(SS_DISABLE == 2);
asm(R"(
	.text
	.globl forkcheck_entry
	.type forkcheck_entry, @function
	.equ XREGS, )" EXPANDED(XREGS) R"(
	.equ SP, )" EXPANDED(SP) R"(
	.equ PC, )" EXPANDED(PC) R"(
	.equ SS_FLAGS, )" EXPANDED(SS_FLAGS) R"(
	.equ RESERVED, )" EXPANDED(RESERVED) R"(
	.equ FRAME_SIZE, )" EXPANDED(FRAME_SIZE) R"(
forkcheck_entry:
	sub sp, sp, #FRAME_SIZE & 0xfff000
	sub sp, sp, #FRAME_SIZE & 0xfff
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30
	str x\n, [sp, #XREGS + 8 * \n]
	.endr
	# Everything else zero: the signal mask, none blocked; no alternate
	# stack; the vector registers, as exec leaves them.
	mov x0, sp
	add x1, sp, #XREGS
1:	str xzr, [x0], #8
	cmp x0, x1
	b.lo 1b
	add x0, sp, #SP
	add x1, sp, #FRAME_SIZE & 0xfff000
	add x1, x1, #FRAME_SIZE & 0xfff
2:	str xzr, [x0], #8
	cmp x0, x1
	b.lo 2b
	str x1, [sp, #SP]
	adr x0, _start
	str x0, [sp, #PC]
	mov w0, #2
	str w0, [sp, #SS_FLAGS]
	# The floating-point record that the kernel requires, with the
	# control and status registers as they are; then the end record.
	movz w0, #0x8001
	movk w0, #0x4650, lsl #16
	str w0, [sp, #RESERVED]
	mov w0, #528
	str w0, [sp, #RESERVED + 4]
	mrs x0, fpsr
	str w0, [sp, #RESERVED + 8]
	mrs x0, fpcr
	str w0, [sp, #RESERVED + 12]
	mov x8, #)" EXPANDED(__NR_rt_sigreturn) R"(
	svc #0
	udf #0
	.size forkcheck_entry, . - forkcheck_entry
)");
#endif

#if defined(__riscv) && __riscv_xlen == 64
/* The signal frame, from the stack pointer at the call: siginfo, then the ucontext. */
#define UC 128
#define GREGS (UC + 176)
#define FPREGS (UC + 432)
#define SIGMASK (UC + 40)
#define SS_FLAGS (UC + 24)
#define FRAME_SIZE (UC + 960)
static_assert(offsetof(ucontext_t, uc_mcontext.__gregs) == GREGS - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.__fpregs) == FPREGS - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.__fpregs.__d.__fcsr) == FPREGS - UC + 256);
static_assert(offsetof(ucontext_t, uc_sigmask) == SIGMASK - UC);
static_assert(offsetof(ucontext_t, uc_stack.ss_flags) == SS_FLAGS - UC);
static_assert(sizeof(ucontext_t) == FRAME_SIZE - UC && FRAME_SIZE % 16 == 0);
static_assert(SS_DISABLE == 2);
asm(R"(
	.text
	.globl forkcheck_entry
	.type forkcheck_entry, @function
	.equ GREGS, )" EXPANDED(GREGS) R"(
	.equ FPREGS, )" EXPANDED(FPREGS) R"(
	.equ SS_FLAGS, )" EXPANDED(SS_FLAGS) R"(
	.equ FRAME_SIZE, )" EXPANDED(FRAME_SIZE) R"(
forkcheck_entry:
	addi sp, sp, -FRAME_SIZE
	# The registers x1 to x31 (x2, the stack pointer, as it was, below);
	# the program counter in x0's place.
	.irp n, 1,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	sd x\n, GREGS + 8 * \n(sp)
	.endr
	# Everything else zero: the signal mask, none blocked; no alternate
	# stack; the floating-point registers, as exec leaves them.
	mv t0, sp
	addi t1, sp, GREGS + 8
1:	sd zero, 0(t0)
	addi t0, t0, 8
	bltu t0, t1, 1b
	addi t0, sp, FPREGS
	addi t1, sp, FRAME_SIZE
2:	sd zero, 0(t0)
	addi t0, t0, 8
	bltu t0, t1, 2b
	sd t1, GREGS + 8 * 2(sp)
	lla t0, _start
	sd t0, GREGS(sp)
	li t0, 2
	sw t0, SS_FLAGS(sp)
	frcsr t0
	sw t0, FPREGS + 256(sp)
	li a7, )" EXPANDED(__NR_rt_sigreturn) R"(
	ecall
	unimp
	.size forkcheck_entry, . - forkcheck_entry
)");
#endif

#if defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
/*
 * The signal frame, from the stack pointer at the call: the ucontext, as
 * the kernel reads it. qemu's user-mode emulation reads one 144 bytes
 * higher (where the kernel's own return path moved the stack pointer
 * from), with the vector registers behind a pointer and more of the frame
 * above it: the frame has room for both.
 */
#define UC 0
#define EMULATED_UC 144
#define GREGS 232
#define V_REGS 880
#define EMULATED_VECTORS (EMULATED_UC + 896)
#define SIGMASK 40
#define SS_FLAGS 24
#define FRAME_SIZE 2304
static_assert(offsetof(ucontext_t, uc_mcontext.gp_regs) == GREGS);
static_assert(offsetof(ucontext_t, uc_mcontext.v_regs) == V_REGS);
static_assert(offsetof(ucontext_t, uc_sigmask) == SIGMASK);
static_assert(offsetof(ucontext_t, uc_stack.ss_flags) == SS_FLAGS);
static_assert(sizeof(ucontext_t) + EMULATED_UC <= FRAME_SIZE && FRAME_SIZE % 16 == 0);
static_assert(PT_NIP == 32 && PT_MSR == 33 && PT_CTR == 35 && PT_LNK == 36 && PT_XER == 37 && PT_CCR == 38);
static_assert(SS_DISABLE == 2);
asm(R"(
	.text
	.abiversion 2
	.globl forkcheck_entry
	.type forkcheck_entry, @function
	.equ GREGS, )" EXPANDED(GREGS) R"(
	.equ SS_FLAGS, )" EXPANDED(SS_FLAGS) R"(
	.equ V_REGS, )" EXPANDED(V_REGS) R"(
	.equ EMULATED_UC, )" EXPANDED(EMULATED_UC) R"(
	.equ EMULATED_VECTORS, )" EXPANDED(EMULATED_VECTORS) R"(
	.equ FRAME_SIZE, )" EXPANDED(FRAME_SIZE) R"(
forkcheck_entry:
	addi 1, 1, -FRAME_SIZE
	# The registers r0 to r31 (r1, the stack pointer, as it was, below).
	.irp n, 0,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
	std \n, GREGS + 8 * \n(1)
	.endr
	# Everything else zero: the signal mask, none blocked; no alternate
	# stack; the floating-point and vector registers, as exec leaves them.
	li 0, 0
	addi 3, 1, -8
	addi 4, 1, GREGS - 8
1:	stdu 0, 8(3)
	cmpld 3, 4
	blt 1b
	addi 3, 1, GREGS + 8 * 31
	addi 4, 1, FRAME_SIZE - 8
2:	stdu 0, 8(3)
	cmpld 3, 4
	blt 2b
	addi 3, 1, FRAME_SIZE
	std 3, GREGS + 8 * 1(1)
	# The special registers as they are; then go on at _start, little-endian.
	mflr 3
	std 3, GREGS + 8 * 36(1)
	mfctr 3
	std 3, GREGS + 8 * 35(1)
	mfxer 3
	std 3, GREGS + 8 * 37(1)
	mfcr 3
	std 3, GREGS + 8 * 38(1)
	bl 3f
3:	mflr 3
	addis 3, 3, (_start - 3b)@ha
	addi 3, 3, (_start - 3b)@l
	std 3, GREGS + 8 * 32(1)
	li 3, 1
	std 3, GREGS + 8 * 33(1)
	li 3, 2
	stw 3, SS_FLAGS(1)
	# The emulated frame: what the start needs, on slots of the first
	# that it does not read (r18 to r31, f2 to f8, the vector area); the
	# first's pc and msr land in its r14 and r15.
	stw 3, EMULATED_UC + SS_FLAGS(1)
	.irp n, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,32,33,34,35,36,37,38
	ld 3, GREGS + 8 * \n(1)
	std 3, EMULATED_UC + GREGS + 8 * \n(1)
	.endr
	addi 3, 1, EMULATED_VECTORS
	std 3, EMULATED_UC + V_REGS(1)
	li 0, )" EXPANDED(__NR_rt_sigreturn) R"(
	sc
	.long 0
	.size forkcheck_entry, . - forkcheck_entry
)");
#endif

#if defined(__s390x__)
/*
 * The signal frame, from the stack pointer at the call: the caller's save
 * area, the return instruction, siginfo, then the ucontext with the vector
 * registers behind it.
 */
#define UC 296
#define PSW_MASK (UC + 40)
#define PSW_ADDR (UC + 48)
#define GPRS (UC + 56)
#define ACRS (UC + 184)
#define FPC (UC + 248)
#define SIGMASK (UC + 384)
#define SS_FLAGS (UC + 24)
#define FRAME_SIZE 1448
static_assert(offsetof(ucontext_t, uc_mcontext.psw.mask) == PSW_MASK - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.psw.addr) == PSW_ADDR - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.gregs) == GPRS - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.aregs) == ACRS - UC);
static_assert(offsetof(ucontext_t, uc_mcontext.fpregs.fpc) == FPC - UC);
static_assert(offsetof(ucontext_t, uc_sigmask) == SIGMASK - UC);
static_assert(offsetof(ucontext_t, uc_stack.ss_flags) == SS_FLAGS - UC);
static_assert(UC + sizeof(ucontext_t) + 512 <= FRAME_SIZE && FRAME_SIZE % 8 == 0);
static_assert(SS_DISABLE == 2);
asm(R"(
	.text
	.globl forkcheck_entry
	.type forkcheck_entry, @function
	.equ PSW_MASK, )" EXPANDED(PSW_MASK) R"(
	.equ PSW_ADDR, )" EXPANDED(PSW_ADDR) R"(
	.equ GPRS, )" EXPANDED(GPRS) R"(
	.equ ACRS, )" EXPANDED(ACRS) R"(
	.equ FPC, )" EXPANDED(FPC) R"(
	.equ SS_FLAGS, )" EXPANDED(SS_FLAGS) R"(
	.equ FRAME_SIZE, )" EXPANDED(FRAME_SIZE) R"(
forkcheck_entry:
	aghi %r15, -FRAME_SIZE
	# The general and access registers (r15, the stack pointer, as it
	# was, below).
	stmg %r0, %r15, GPRS(%r15)
	stam %a0, %a15, ACRS(%r15)
	# Everything else zero: the signal mask, none blocked; no alternate
	# stack; the floating-point and vector registers, as exec leaves them.
	lghi %r0, 0
	la %r1, 0(%r15)
	la %r2, GPRS(%r15)
1:	stg %r0, 0(%r1)
	la %r1, 8(%r1)
	clgr %r1, %r2
	jl 1b
	la %r1, FPC(%r15)
	la %r2, FRAME_SIZE(%r15)
2:	stg %r0, 0(%r1)
	la %r1, 8(%r1)
	clgr %r1, %r2
	jl 2b
	stg %r2, GPRS + 8 * 15(%r15)
	stfpc FPC(%r15)
	# Go on at _start, in 64-bit addressing.
	llihl %r1, 1
	oilh %r1, 0x8000
	stg %r1, PSW_MASK(%r15)
	larl %r1, _start
	stg %r1, PSW_ADDR(%r15)
	mvhi SS_FLAGS(%r15), 2
	svc )" EXPANDED(__NR_rt_sigreturn) R"(
	.short 0
	.size forkcheck_entry, . - forkcheck_entry
)");
#endif

#if !defined(__x86_64__) && !defined(__aarch64__) && !(defined(__riscv) && __riscv_xlen == 64) && \
    !(defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) && !defined(__s390x__)
#error "the signal frame of this machine is not known here"
#endif
