#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <err.h>
#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

/*
 * clone's arguments after the flags and the stack come in one of three
 * orders, by machine. Only the child's id word is passed; the stack is the
 * parent's copy, as in fork. The machine table (cmake/machines.txt) says the
 * same orders for the tests, which check that the probe's clone agrees.
 */
#if defined(__x86_64__)
#define CLONE_ARGS(flags, child_id) (long)(flags), 0L, 0L, (child_id), 0L
#elif defined(__aarch64__) || (defined(__riscv) && __riscv_xlen == 64) || \
    (defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define CLONE_ARGS(flags, child_id) (long)(flags), 0L, 0L, 0L, (child_id)
#elif defined(__s390x__)
#define CLONE_ARGS(flags, child_id) 0L, (long)(flags), 0L, (child_id), 0L
#else
#error "the order of clone's arguments on this machine is not known here"
#endif

/* pid_max cannot exceed PID_MAX_LIMIT on a 64-bit machine. */
static const long id_limit = 4L << 20;

/*
 * Where the witness page may go, where the kernel maps nothing of its own
 * whatever the layout: below the executable, which is not
 * position-independent, and there in the page table that maps the
 * executable's start, from the 2 MiB boundary below it. The build links the
 * executable 1 MiB above such a boundary (CMakeLists.txt) to leave that
 * room. Both processes have that table already, the parent for its code and
 * data and the child for the copy of the data that the clone makes; a page
 * in a table of its own costs each of them one more table to make, fill and
 * free, the child too, since a clone copies no table of a shared mapping:
 * most of what the page cost a run here (docs/speed.md). Where a table maps
 * less than 2 MiB (s390x, 1 MiB), the page gains nothing there and loses
 * nothing either. Where the executable starts on such a boundary (linked
 * otherwise), anywhere below it from 1 MiB up, above any mmap_min_addr in
 * use; where it starts lower than that, from 4 GiB, above it and its heap,
 * to 64 GiB, below the mappings, stacks and vDSO of every machine's kernel
 * and inside the smallest address space among them (riscv64's Sv39,
 * 256 GiB).
 */
extern const char __executable_start[];
static const uintptr_t table_span = 2UL << 20, below_executable = 1UL << 20, far_low = 4UL << 30,
		       far_high = 64UL << 30;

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
	 * Of the sixteen bytes that the kernel chose for this run, read
	 * without a system call, one word: nobody outside knows it.
	 */
	unsigned long chosen;
	const void *random_bytes = (const void *)getauxval(AT_RANDOM);
	if (random_bytes == nullptr)
		fork_failed(false);
	memcpy(&chosen, random_bytes, sizeof chosen);

	/*
	 * The witness: the word into which the kernel writes the child's id,
	 * in the child, with CLONE_CHILD_SETTID, in a page shared with the
	 * child at an address taken from those bytes, where nothing is mapped.
	 * An mmap answered with any other address (memory of ours that the
	 * kernel writes by itself, say), or with that one without mapping it,
	 * is no page of ours: the first is refused, the second ends the probe
	 * at the write below. No inherited or adopted child can write the
	 * word: only a child of this clone; and no restart request left by
	 * whoever executed us, which the probe's first instructions drop
	 * (start.cpp). Not CLONE_CHILD_CLEARTID: anything that holds the
	 * child's memory when it exits (a reader of its /proc files) has the
	 * kernel clear the word then.
	 */
	const uintptr_t page_size = sysconf(_SC_PAGESIZE);
	uintptr_t high = (uintptr_t)__executable_start & ~(page_size - 1), low = high & ~(table_span - 1);
	if (low < below_executable || high < low + page_size)
		low = below_executable;
	if (high < low + page_size)
		low = far_low, high = far_high;
	void *const at = (void *)(low + chosen % ((high - low) / page_size) * page_size);
	void *page = mmap(at, page_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
	    -1, 0);
	if (page == MAP_FAILED)
		fork_failed(true);
	if (page != at)
		fork_failed(false);
	volatile pid_t *const witness = (volatile pid_t *)page;
	*witness = 0;

	/*
	 * The same clone that fork() makes but for the word, made here so that
	 * the answer rests on what the kernel wrote: fork() cannot tell a
	 * clone that created a process from one that a filter answered with 0.
	 */
	long child = syscall(SYS_clone, CLONE_ARGS(SIGCHLD | CLONE_CHILD_SETTID, witness));
	if (child == 0) {
		/* _exit(), not exit(): the child must not run the parent's exit path. */
		if (*witness != 0)
			_exit(0);
		/*
		 * Nothing was created, and a filter answered for clone; or,
		 * rarely, this is the child and the kernel could not write the
		 * word (a memory cgroup at its limit with no OOM killer), and
		 * the parent, finding it unwritten too, will say no as well.
		 */
		fork_failed(false);
	}
	if (!is_id(child))
		fork_failed(child == -1);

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
	/* The id was not of a child that this clone created. */
	if (*witness == 0)
		fork_failed(false);
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		one_write_lines();
		errx(1, "child failed");
	}
	return 0;
}
