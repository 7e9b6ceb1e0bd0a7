/*
 * Stands in for the service of the README's health-check images: it starts,
 * then waits, doing nothing, until it is killed. Linked statically, so that
 * it runs in an image built from scratch.
 */
#include <unistd.h>

int
main(void)
{
	for (;;)
		pause();
}
