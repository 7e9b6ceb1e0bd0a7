/*
 * Stands in for the static cp of the README's init container: copies one
 * file to another, which it makes executable, and does nothing else. Linked
 * statically, so that it runs in an image built from scratch.
 */
#include <fcntl.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	char buf[65536];
	ssize_t n;
	int in, out;

	if (argc != 3)
		return 2;
	if ((in = open(argv[1], O_RDONLY)) < 0 || (out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0755)) < 0)
		return 1;
	while ((n = read(in, buf, sizeof buf)) > 0)
		if (write(out, buf, n) != n)
			return 1;
	return n < 0 || close(out) != 0;
}
