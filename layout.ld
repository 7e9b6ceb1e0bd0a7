/*
 * Gathers the code and data that a run of the probe touches, ahead of the rest
 * of their kind, instead of leaving them wherever the C library's archive order
 * puts them. A run executes only some 40 thousand instructions; its cost is
 * almost all in the kernel, and page faults are the part of that the layout
 * decides. The kernel maps up to 16 neighbouring pages on a read fault in a
 * file mapping, so code gathered into a few 64 KiB windows faults a few times
 * instead of once in each window it is spread over; data faults once for each
 * page written, in the parent before the fork, again in the parent after it and
 * in the child, so gathered data saves three times over.
 *
 * Nothing moves between segments: hot code stays in the executable segment,
 * hot read-only data in the read-only one, after the rest of it, and hot data
 * and bss in the writable one, outside the part made read-only after start-up.
 *
 * The lists name the archive members whose sections a run touched with glibc
 * 2.36 on x86-64: single-stepping a run under ptrace gave the code, and
 * valgrind's lackey tool, tracing every memory access, the data. A member that
 * is missing costs a fault or two; a name that no longer exists matches
 * nothing. The string function variants at the end of the code are the ones
 * other processors choose.
 */

SECTIONS
{
	.hot.text : {
		*fork.cpp.o(.text .text.*)
		*crt1.o(.text .text.*)
		*crtbeginT.o(.text .text.*)
		*libc.a:libc-start.o(.text .text.*)
		*libc.a:libc-tls.o(.text .text.*)
		*libc.a:bsd-_setjmp.o(.text .text.*)
		*libc.a:cxa_atexit.o(.text .text.*)
		*libc.a:exit.o(.text .text.*)
		*libc.a:getenv.o(.text .text.*)
		*libc.a:genops.o(.text .text.*)
		*libc.a:libc-cleanup.o(.text .text.*)
		*libc.a:malloc.o(.text .text.*)
		*libc.a:memcpy.o(.text .text.*)
		*libc.a:memmove.o(.text .text.*)
		*libc.a:mempcpy.o(.text .text.*)
		*libc.a:memset.o(.text .text.*)
		*libc.a:rawmemchr.o(.text .text.*)
		*libc.a:stpcpy.o(.text .text.*)
		*libc.a:strcasecmp_l.o(.text .text.*)
		*libc.a:strchr.o(.text .text.*)
		*libc.a:strchrnul.o(.text .text.*)
		*libc.a:strcmp.o(.text .text.*)
		*libc.a:strcpy.o(.text .text.*)
		*libc.a:strcspn.o(.text .text.*)
		*libc.a:strlen.o(.text .text.*)
		*libc.a:strncmp.o(.text .text.*)
		*libc.a:strstr.o(.text .text.*)
		*libc.a:memmove-avx512-unaligned-erms.o(.text .text.*)
		*libc.a:memset-avx512-unaligned-erms.o(.text .text.*)
		*libc.a:strcmp-evex.o(.text .text.*)
		*libc.a:strlen-evex.o(.text .text.*)
		*libc.a:waitpid.o(.text .text.*)
		*libc.a:wait4.o(.text .text.*)
		*libc.a:fork.o(.text .text.*)
		*libc.a:_Fork.o(.text .text.*)
		*libc.a:_exit.o(.text .text.*)
		*libc.a:register-atfork.o(.text .text.*)
		*libc.a:getrlimit64.o(.text .text.*)
		*libc.a:brk.o(.text .text.*)
		*libc.a:sbrk.o(.text .text.*)
		*libc.a:mprotect.o(.text .text.*)
		*libc.a:init-misc.o(.text .text.*)
		*libc.a:dl-debug.o(.text .text.*)
		*libc.a:dl-tls.o(.text .text.*)
		*libc.a:dl-tls_init_tp.o(.text .text.*)
		*libc.a:dl-tunables.o(.text .text.*)
		*libc.a:dl-early_allocate.o(.text .text.*)
		*libc.a:dl-support.o(.text .text.*)
		*libc.a:libc_early_init.o(.text .text.*)
		*libc.a:init-first.o(.text .text.*)
		*libc.a:ctype-info.o(.text .text.*)
		*libc.a:setjmp.o(.text .text.*)
		*libc.a:sigjmp.o(.text .text.*)
		*libc.a:getrandom.o(.text .text.*)
		*libc.a:elision-conf.o(.text .text.*)
		*libc.a:pthread_mutex_conf.o(.text .text.*)
		*libc.a:pthread_mutex_lock.o(.text .text.*)
		*libc.a:pthread_mutex_unlock.o(.text .text.*)
		*libc.a:memchr.o(.text .text.*)
		*libc.a:memcmp.o(.text .text.*)
		*libc.a:strnlen.o(.text .text.*)
		*libc.a:strrchr.o(.text .text.*)
		*libc.a:strrchr-evex.o(.text .text.*)
		*libc.a:wcslen.o(.text .text.*)
		*libc.a:wcsnlen.o(.text .text.*)
		*libc.a:dl-load.o(.text .text.*)
		*libc.a:dl-lookup.o(.text .text.*)
		*libc.a:dl-object.o(.text .text.*)
		*libc.a:dl-origin.o(.text .text.*)
		*libc.a:dl-reloc.o(.text .text.*)
		*libc.a:dl-setup_hash.o(.text .text.*)
		*libc.a:strspn.o(.text .text.*)
		*libc.a:wmemchr.o(.text .text.*)
		*libc.a:wmemset.o(.text .text.*)
		*libc.a:dl-find_object.o(.text .text.*)
		*libgcc_eh.a:unwind-dw2-fde-dip.o(.text .text.*)
		*libc.a:memmove-avx-unaligned-erms.o(.text .text.*)
		*libc.a:memset-avx2-unaligned-erms.o(.text .text.*)
		*libc.a:strcmp-avx2.o(.text .text.*)
		*libc.a:strlen-avx2.o(.text .text.*)
		*libc.a:strrchr-avx2.o(.text .text.*)
		*libc.a:strchr-avx2.o(.text .text.*)
		*libc.a:strncmp-avx2.o(.text .text.*)
		*libc.a:strcspn-sse4.o(.text .text.*)
	}
} INSERT BEFORE .text;

SECTIONS
{
	.hot.rodata : {
		*libc.a:libc-start.o(.rodata .rodata.*)
		*libc.a:genops.o(.rodata .rodata.*)
		*libc.a:varshift.o(.rodata .rodata.*)
		*libc.a:dl-tunables.o(.rodata .rodata.*)
		*libc.a:dl-support.o(.rodata .rodata.*)
		*libc.a:dl-load.o(.rodata .rodata.*)
		*libc.a:malloc.o(.rodata .rodata.*)
		*libc.a:dl-origin.o(.rodata .rodata.*)
	}
} INSERT AFTER .rodata;

SECTIONS
{
	.hot.data : {
		*libc.a:libc-start.o(.data .data.rel .data.rel.local)
		*libc.a:cxa_atexit.o(.data .data.rel .data.rel.local)
		*libc.a:stdfiles.o(.data .data.rel .data.rel.local)
		*libc.a:malloc.o(.data .data.rel .data.rel.local)
		*libc.a:single_threaded.o(.data .data.rel .data.rel.local)
		*libc.a:init-misc.o(.data .data.rel .data.rel.local)
		*libc.a:dl-support.o(.data .data.rel .data.rel.local)
		*libc.a:enbl-secure.o(.data .data.rel .data.rel.local)
		*libc.a:global-locale.o(.data .data.rel .data.rel.local)
		*libc.a:elision-conf.o(.data .data.rel .data.rel.local)
	}
} INSERT BEFORE .data;

SECTIONS
{
	.hot.bss : {
		*libc.a:libc-start.o(.bss .bss.* COMMON)
		*libc.a:libc-tls.o(.bss .bss.* COMMON)
		*libc.a:cxa_atexit.o(.bss .bss.* COMMON)
		*libc.a:exit.o(.bss .bss.* COMMON)
		*libc.a:genops.o(.bss .bss.* COMMON)
		*libc.a:lowlevellock.o(.bss .bss.* COMMON)
		*libc.a:malloc.o(.bss .bss.* COMMON)
		*libc.a:register-atfork.o(.bss .bss.* COMMON)
		*libc.a:environ.o(.bss .bss.* COMMON)
		*libc.a:brk.o(.bss .bss.* COMMON)
		*libc.a:dl-debug-symbols.o(.bss .bss.* COMMON)
		*libc.a:dl-tls_init_tp.o(.bss .bss.* COMMON)
		*libc.a:dl-support.o(.bss .bss.* COMMON)
		*libc.a:init-first.o(.bss .bss.* COMMON)
		*libc.a:pthread_once.o(.bss .bss.* COMMON)
		*libc.a:vars.o(.bss .bss.* COMMON)
		*libc.a:dl-load.o(.bss .bss.* COMMON)
		*libgcc_eh.a:unwind-dw2-fde-dip.o(.bss .bss.* COMMON)
	}
} INSERT BEFORE .bss;
