#include "probe.h"

#include <gtest/gtest.h>

#include <csignal>

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	// Whatever a probe leaves behind comes to us, where the tests count it.
	probe::become_subreaper();
	// Held, so that a wait can sleep on it with a time limit; the probes
	// start with no signal blocked.
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	sigprocmask(SIG_BLOCK, &chld, nullptr);
	return RUN_ALL_TESTS();
}
