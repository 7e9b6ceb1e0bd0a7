// Every answer a seccomp filter can give the probe's own system calls, tried.
//
// A filter answers a call without running it only with 0 or an error number
// (or kills, traps or logs), and it can tell calls apart by anything in their
// registers, so the strongest filter answers each call as it pleases. A
// supervisor in the test stands for it: it answers the calls that decide the
// answer, those of the probe and of its child, in the order they come, each
// as a plan says, and every plan is tried, as deep as the probe makes such
// calls on any path.
//
// The calls left out cannot turn a "no" into a "yes": the C library's
// start-up before main (a start-up that fails ends the probe before it has
// answered, and any status other than 0 is "no"), the write of a diagnostic
// (a refused one loses the line, the status still says 1), and exit_group (a
// refused one ends the process by a signal, which is "no" too, or, in the
// child, makes its parent say "child failed").
//
// The answers: the probe cannot tell one error number from another but by
// the text it prints, so a few stand for all: those that mean something to
// the calls it makes (EAGAIN and EPERM to clone, ECHILD to wait4, as if the
// child had been reaped already), the largest there is (4095), and 0.
#include "probe.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Answer {
	const char *name;
	bool runs;
	int error; // when it does not run: 0, or the error number it returns
};
constexpr Answer answers[] = {{"runs", true, 0},		{"0", false, 0},	  {"EPERM", false, EPERM},
			      {"EAGAIN", false, EAGAIN}, {"ECHILD", false, ECHILD}, {"error 4095", false, 4095}};

// What the probe's main and its child call between start-up and the end.
std::vector<long> const deciding = {SYS_rt_sigaction, SYS_getpid, SYS_clone, SYS_clone3, SYS_wait4};

const char *name_of(long nr)
{
	switch (nr) {
	case SYS_rt_sigaction:
		return "rt_sigaction";
	case SYS_getpid:
		return "getpid";
	case SYS_clone:
		return "clone";
	case SYS_clone3:
		return "clone3";
	case SYS_wait4:
		return "wait4";
	}
	return "?";
}

struct Answered {
	long nr;
	pid_t pid;
	size_t answer;
};

// "getpid runs, rt_sigaction runs, clone 0, getpid EPERM", with the child's
// calls named as such.
std::string told(std::vector<Answered> const &calls, pid_t probe)
{
	std::string s;
	for (Answered const &c : calls)
		s += std::string(s.empty() ? "" : ", ") + (c.pid == probe ? "" : "the child's ") + name_of(c.nr) + " " +
		     answers[c.answer].name;
	return s.empty() ? "no call answered" : s;
}

bool ran(std::vector<Answered> const &calls, pid_t probe, std::vector<long> const &nrs)
{
	return std::any_of(calls.begin(), calls.end(), [&](Answered const &c) {
		return c.pid == probe && answers[c.answer].runs && std::count(nrs.begin(), nrs.end(), c.nr);
	});
}

// What is wrong with the outcome of a run under these answers: "" if nothing.
std::string fault(probe::Outcome const &o, std::vector<Answered> const &calls)
{
	static std::regex const one_line("((fork|wait) failed(: [^\n]+)?|child failed)\n");
	std::string const start = probe::line_start();
	bool all_ran = std::all_of(calls.begin(), calls.end(), [](Answered const &c) { return answers[c.answer].runs; });
	if (!o.out.empty())
		return "it wrote to standard output";
	if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) {
		if (!o.err.empty())
			return "status 0, but it wrote: " + o.err;
		if (!ran(calls, o.pid, {SYS_clone, SYS_clone3}) || !ran(calls, o.pid, {SYS_wait4}))
			return "status 0, but the kernel did not both create and reap a child";
		return "";
	}
	if (all_ran)
		return "every call ran, yet wait status " + std::to_string(o.status) + ", standard error: " + o.err;
	if (WIFSIGNALED(o.status))
		return "";
	if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1 && o.err.rfind(start, 0) == 0 &&
	    std::regex_match(o.err.substr(start.size()), one_line))
		return "";
	return "wait status " + std::to_string(o.status) + ", standard error: " + o.err;
}

TEST(EveryFilter, NoAnswersMakeAFalseYes)
{
	// A plan answers the k-th call by its k-th answer, and lets the calls
	// past its end run. Each run that made calls past its plan's end
	// begets the plans that answer each of those otherwise.
	std::vector<std::vector<size_t>> plans = {{}};
	size_t tried = 0, deepest = 0, failed = 0;
	while (!plans.empty()) {
		std::vector<size_t> const plan = plans.back();
		plans.pop_back();
		std::vector<Answered> calls;
		probe::Outcome o = probe::run({.supervisor = {deciding, [&](seccomp_notif const &n) {
			size_t a = calls.size() < plan.size() ? plan[calls.size()] : 0;
			calls.push_back({long(n.data.nr), pid_t(n.pid), a});
			seccomp_notif_resp r = {};
			r.id = n.id;
			if (answers[a].runs)
				r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
			else
				r.error = -answers[a].error;
			return r;
		}}});
		ASSERT_EQ(o.setup_problem, "");
		tried++;
		deepest = std::max(deepest, calls.size());
		if (std::string why = fault(o, calls); !why.empty()) {
			ADD_FAILURE() << told(calls, o.pid) << ": " << why;
			// Enough to see the pattern; the rest would only repeat it.
			if (++failed == 20)
				return;
		}
		for (size_t at = plan.size(); at < calls.size(); at++)
			for (size_t a = 1; a < std::size(answers); a++) {
				std::vector<size_t> next = plan;
				next.resize(at, 0);
				next.push_back(a);
				plans.push_back(next);
			}
	}
	// Said so that a change of the probe's calls shows in the log.
	std::printf("%zu plans tried, up to %zu calls deep\n", tried, deepest);
	EXPECT_GE(deepest, 3u) << "the supervisor was not asked about getpid, clone and wait4 in one run";
}

} // namespace
