/*
 * What exec costs on its own: a program with no C library that only exits.
 * The benchmark takes it from the other subjects to see what they add.
 */
#include <sys/syscall.h>

void
_start(void)
{
	__asm__ volatile("syscall" : : "a"(SYS_exit_group), "D"(0) : "rcx", "r11", "memory");
	__builtin_unreachable();
}
