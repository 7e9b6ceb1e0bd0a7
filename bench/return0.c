/* The C library's start-up and exit, and nothing else. */
int
main(void)
{
	return 0;
}
