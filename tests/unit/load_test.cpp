// How the probe behaves when many run at once.
#include "probe.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <set>
#include <string>

extern char **environ;

namespace {

TEST(Load, HundredsAtOnceAllSucceedAndLeaveNothing)
{
	probe::need_subreaper();
	// Each probe is two processes at most; some room is kept for the test
	// runner's own.
	std::string limit;
	long room = probe::process_headroom(&limit);
	// Sixteen places are set aside and the rest halved: room for 100 gives 42 probes, 55 gives 19
	// and so a skip, and no limit at all gives 300.
	int const probes = int(std::min(300L, (room - 16) / 2));
	if (probes < 20)
		GTEST_SKIP() << "too few processes may be created here for a load test: " << room << " more, under "
			     << limit;
	char *argv[] = {const_cast<char *>(probe::path()), nullptr};
	posix_spawn_file_actions_t quiet;
	posix_spawn_file_actions_init(&quiet);
	posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
	// Whatever the test runner was started with, the probes start from the defaults.
	posix_spawnattr_t defaults;
	posix_spawnattr_init(&defaults);
	sigset_t all, none;
	sigfillset(&all);
	sigemptyset(&none);
	posix_spawnattr_setsigdefault(&defaults, &all);
	// A spawned process inherits the signal mask, and main blocks SIGCHLD here; the empty mask
	// undoes that for the probes.
	posix_spawnattr_setsigmask(&defaults, &none);
	posix_spawnattr_setflags(&defaults, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

	std::set<pid_t> running;
	for (int i = 0; i < probes; i++) {
		pid_t pid;
		int e = posix_spawn(&pid, probe::path(), &quiet, &defaults, argv, environ);
		ASSERT_EQ(e, 0) << strerror(e);
		// Nothing is reaped until all are started, so a probe that ends early keeps its id as a
		// zombie and no id can come up twice.
		running.insert(pid);
	}
	posix_spawn_file_actions_destroy(&quiet);
	posix_spawnattr_destroy(&defaults);

	int failed = 0, strangers = 0, st;
	pid_t pid;
	auto deadline = std::chrono::steady_clock::now() + probe::time_limit;
	// A wait returns -1 once no child is left, orphans included, which is the normal way out; 0
	// means the time is up.
	while ((pid = probe::waitpid_until(deadline, -1, &st, __WALL)) > 0) {
		if (!running.erase(pid))
			strangers++; // handed to us, the subreaper
		else if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
			failed++;
	}
	if (pid == 0) {
		ADD_FAILURE() << running.size() << " probes had not ended after " << probe::time_limit.count()
			      << " s; they were ended";
		for (pid_t p : running)
			kill(p, SIGKILL);
		// The first deadline has passed, so reaping the killed probes needs a new one; left
		// unreaped, they would be counted as leftovers by a later test.
		deadline = std::chrono::steady_clock::now() + probe::time_limit;
		while (probe::waitpid_until(deadline, -1, &st, __WALL) > 0)
			;
	}
	EXPECT_TRUE(running.empty());
	EXPECT_EQ(failed, 0);
	EXPECT_EQ(strangers, 0) << "orphans or zombies were left behind";
}

} // namespace
