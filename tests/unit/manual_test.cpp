// The manual page's examples, run as its reader would run them: each "$ "
// line of its literal displays, given to sh as a user other than root with
// the probe on PATH, must print what the page shows below it.
#include "probe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

namespace {

struct Example {
	std::string command, output;
};

// The few escapes a literal display may need.
std::string unescaped(std::string const &roff)
{
	std::string s;
	for (size_t i = 0; i < roff.size(); i++) {
		if (roff[i] != '\\' || i + 1 == roff.size()) {
			s += roff[i];
			continue;
		}
		char next = roff[++i];
		if (next == 'e')
			s += '\\';
		else if (next == '-')
			s += '-';
		else if (next != '&')
			s += std::string("\\") + next;
	}
	return s;
}

// In a literal display (.Bd -literal ... .Ed), a line that begins with "$ "
// is a command, and the lines after it, up to the next command or the end of
// the display, are what it prints.
std::vector<Example> examples(std::string const &page)
{
	std::vector<Example> found;
	std::istringstream in(page);
	std::string line;
	bool literal = false, in_example = false;
	while (std::getline(in, line)) {
		if (line.rfind(".Bd -literal", 0) == 0) {
			literal = true, in_example = false;
		} else if (line == ".Ed") {
			literal = false;
		} else if (literal && line.rfind("$ ", 0) == 0) {
			found.push_back({unescaped(line.substr(2)), ""});
			in_example = true;
		} else if (literal && in_example) {
			found.back().output += unescaped(line) + "\n";
		}
	}
	return found;
}

TEST(Manual, EveryExamplePrintsWhatThePageShows)
{
	// A root that holds the tests' executable alone (a container's, say)
	// has neither the page of this tree nor what its examples run.
	if (access(FORKCHECK_MANUAL, F_OK) != 0 && errno == ENOENT)
		GTEST_SKIP() << "no manual page here, at " << FORKCHECK_MANUAL << ", whose examples this runs";
	std::ifstream in(FORKCHECK_MANUAL);
	std::string const page{std::istreambuf_iterator<char>(in), {}};
	auto const list = examples(page);
	ASSERT_FALSE(list.empty()) << "no examples found in " << FORKCHECK_MANUAL;
	if (access("/bin/sh", X_OK) != 0)
		GTEST_SKIP() << "no /bin/sh here, which runs the manual's examples";
	for (Example const &e : list) {
		std::string const program = e.command.substr(0, e.command.find(' '));
		if (program != "forkcheck" && access(("/usr/bin/" + program).c_str(), X_OK) != 0 &&
		    access(("/bin/" + program).c_str(), X_OK) != 0)
			GTEST_SKIP() << "no " << program << " here, in /usr/bin or /bin, which the manual's example \"$ "
				     << e.command << "\" runs";
	}
	for (Example const &e : list) {
		SCOPED_TRACE("$ " + e.command);
		probe::Outcome o = probe::run({.setup =
						   [] {
							   std::string copy = probe::copy_for_any_user();
							   std::string dir = copy.substr(0, copy.rfind('/'));
							   probe::become_other_user();
							   // Nothing of the test's environment but the probe on PATH.
							   clearenv();
							   setenv("PATH", (dir + ":/usr/bin:/bin").c_str(), 1);
							   probe::need(dup2(1, 2) == 2, "dup2");
							   probe::exec_path = "/bin/sh";
						   },
					       .argv = {"sh", "-c", e.command}});
		ASSERT_SET_UP(o);
		EXPECT_EQ(o.out, e.output);
	}
}

} // namespace
