#include "probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Keeps the reason of each skip where the test command lists them at the end
// of a run (FORKCHECK_SKIP_REASONS, a folder): CTest shows no output of a
// skipped test.
class SkipReasons : public testing::EmptyTestEventListener {
	std::string dir;

public:
	explicit SkipReasons(const char *d) : dir(d) {}
	void OnTestEnd(testing::TestInfo const &t) override
	{
		testing::TestResult const *r = t.result();
		if (!r->Skipped())
			return;
		std::string name = std::string(t.test_suite_name()) + "." + t.name(), why, file = name;
		for (int i = 0; i < r->total_part_count(); i++)
			if (r->GetTestPartResult(i).skipped())
				why += r->GetTestPartResult(i).message();
		while (!why.empty() && isspace((unsigned char)why.back()))
			why.pop_back();
		std::replace(file.begin(), file.end(), '/', '.');
		std::filesystem::create_directories(dir);
		std::ofstream(dir + "/" + file) << name << ": " << (why.empty() ? "(no reason given)" : why) << "\n";
	}
};

} // namespace

int
main(int argc, char **argv)
{
	testing::InitGoogleTest(&argc, argv);
	if (const char *dir = getenv("FORKCHECK_SKIP_REASONS"))
		testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons(dir));
	// Whatever a probe leaves behind comes to us, where the tests count it;
	// the tests that read the executable alone run without that.
	if (!probe::become_subreaper())
		fprintf(stderr, "note: PR_SET_CHILD_SUBREAPER refused: every test that runs the probe will fail\n");
	// Held, so that a wait can sleep on it with a time limit; the probes
	// start with no signal blocked.
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	sigprocmask(SIG_BLOCK, &chld, nullptr);
	return RUN_ALL_TESTS();
}
