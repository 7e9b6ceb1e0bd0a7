// Every answer a seccomp filter can give the probe's own system calls, tried.
//
// A filter answers a call without running it with 0 or an error number (or
// kills, traps or logs), and it can tell calls apart by anything in their
// registers, so the strongest filter answers each call as it pleases. Among
// the error numbers are the kernel's restart codes: with a signal pending
// that has no handler, such as a stop, the kernel reruns the call (512 to
// 514), or runs the restart request that the process carries (516), which
// fork and exec keep, so that whoever executed the probe can leave one whose
// answer is any count, an id among them. A supervisor in the test stands
// for all of that: it answers the calls that decide the answer, those of the
// probe and of its child, in the order they come, each as a plan says, with
// a stop pending for the restart codes, and every plan is tried, as deep as
// the probe makes such calls on any path.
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
// child had been reaped already), the largest there is (4095), and 0. The
// ids stand for every id: the caller's own, the other process's (for the
// probe, its child, or before it has one its parent), that of a child the
// probe had before it was executed, which has ended with status 0, and one
// that is nobody's. Where the probe does not read an answer (rt_sigaction)
// or reads it only as an id or not (getpid), fewer stand for all.
//
// One plan may answer 0, and no other: clone answered with the id of the
// child the probe already had, whose end the kernel then reports to the
// probe's wait. The probe cannot tell that child from its own.
#include "probe.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace {

enum Kind { runs, value, own_id, other_id, inherited_id, nobodys_id, restart };

struct Answer {
	const char *name;
	Kind kind;
	int error = 0; // value: 0, or the error number it returns; restart: the code
};
Answer const answers[] = {
    {"runs", runs},
    {"0", value},
    {"EPERM", value, EPERM},
    {"EAGAIN", value, EAGAIN},
    {"ECHILD", value, ECHILD},
    {"error 4095", value, 4095},
    {"the caller's id", own_id},
    {"the other process's id", other_id},
    {"the inherited child's id", inherited_id},
    {"nobody's id", nobodys_id},
    {"ERESTARTSYS", restart, 512},
    {"ERESTARTNOINTR", restart, 513},
    {"ERESTARTNOHAND", restart, 514},
    {"ERESTART_RESTARTBLOCK", restart, 516},
};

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

// The answers tried for each call, by their place in answers[].
std::vector<size_t> tried_for(long nr)
{
	switch (nr) {
	case SYS_rt_sigaction: // its answer is not read; SIGCHLD starts at its default here
		return {0, 2, 10, 13};
	case SYS_getpid: // read only as an id or not, and compared
		return {0, 1, 2, 6, 7, 8, 9, 10, 11, 12, 13};
	}
	std::vector<size_t> all(std::size(answers));
	for (size_t i = 0; i < all.size(); i++)
		all[i] = i;
	return all;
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

bool answered(std::vector<Answered> const &calls, pid_t probe, std::vector<long> const &nrs, Kind kind)
{
	return std::any_of(calls.begin(), calls.end(), [&](Answered const &c) {
		return c.pid == probe && answers[c.answer].kind == kind && std::count(nrs.begin(), nrs.end(), c.nr);
	});
}

// What is wrong with the outcome of a run under these answers: "" if nothing.
std::string fault(probe::Outcome const &o, std::vector<Answered> const &calls)
{
	static std::regex const one_line("((fork|wait) failed(: [^\n]+)?|child failed)\n");
	std::string const start = probe::line_start();
	bool all_ran = std::all_of(calls.begin(), calls.end(), [](Answered const &c) { return answers[c.answer].kind == runs; });
	if (!o.out.empty())
		return "it wrote to standard output";
	if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) {
		if (!o.err.empty())
			return "status 0, but it wrote: " + o.err;
		bool created = answered(calls, o.pid, {SYS_clone, SYS_clone3}, runs) ||
			       answered(calls, o.pid, {SYS_clone, SYS_clone3}, inherited_id);
		if (!created || !answered(calls, o.pid, {SYS_wait4}, runs))
			return "status 0, but the kernel did not both create and reap a child";
		return "";
	}
	if (all_ran)
		return "every call ran, yet wait status " + std::to_string(o.status) + ", standard error: " + o.err;
	if (WIFSIGNALED(o.status))
		return "";
	// A process that could not tell whether it was the child.
	if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 2 && o.err.empty())
		return "";
	if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1 && o.err.rfind(start, 0) == 0 &&
	    std::regex_match(o.err.substr(start.size()), one_line))
		return "";
	return "wait status " + std::to_string(o.status) + ", standard error: " + o.err;
}

std::vector<pid_t> children_of(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	std::vector<pid_t> found;
	for (pid_t child; in >> child;)
		found.push_back(child);
	return found;
}

pid_t an_unused_id()
{
	std::ifstream in("/proc/sys/kernel/pid_max");
	pid_t id = 32768;
	in >> id;
	while (--id > 1 && !(kill(id, 0) == -1 && errno == ESRCH))
		;
	return id;
}

TEST(EveryFilter, NoAnswersMakeAFalseYes)
{
	// A plan answers the k-th call by its k-th answer, and lets the calls
	// past its end run. Each run that made calls past its plan's end
	// begets the plans that answer each of those otherwise.
	std::vector<std::vector<size_t>> plans = {{}};
	size_t tried = 0, deepest = 0, failed = 0, limit = 0;
	pid_t const nobody = an_unused_id();
	while (!plans.empty()) {
		std::vector<size_t> const plan = plans.back();
		plans.pop_back();
		std::vector<Answered> calls;
		pid_t probe = 0, inherited = 0;
		probe::Outcome o = probe::run({.setup = [] { probe::inherit_ended_child(0); },
					       .supervisor = {deciding, [&](seccomp_notif const &n) {
			pid_t const caller = pid_t(n.pid);
			if (!probe) {
				// The first call is the probe's, which has only the
				// child it inherited.
				probe = caller;
				std::vector<pid_t> had = children_of(probe);
				inherited = had.size() == 1 ? had[0] : 0;
			}
			size_t a = calls.size() < plan.size() ? plan[calls.size()] : 0;
			calls.push_back({long(n.data.nr), caller, a});
			seccomp_notif_resp r = {};
			r.id = n.id;
			Answer const &answer = answers[a];
			switch (answer.kind) {
			case runs:
				r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
				break;
			case value:
				r.error = -answer.error;
				break;
			case own_id:
				r.val = caller;
				break;
			case other_id:
				// For the child, the probe; for the probe, its own
				// child, or before it has one, its parent.
				if (caller != probe) {
					r.val = probe;
					break;
				}
				r.val = probe::parent_of(probe);
				for (pid_t child : children_of(probe))
					if (child != inherited)
						r.val = child;
				break;
			case inherited_id:
				r.val = inherited;
				break;
			case nobodys_id:
				r.val = nobody;
				break;
			case restart:
				probe::stop_before_answering(caller);
				r.error = -answer.error;
				break;
			}
			return r;
		}, true}});
		if (o.setup_problem.rfind("skip: ", 0) == 0)
			GTEST_SKIP() << o.setup_problem.substr(6);
		ASSERT_EQ(o.setup_problem, "");
		ASSERT_NE(inherited, 0) << "the probe had no child of its own when it started";
		tried++;
		deepest = std::max(deepest, calls.size());
		if (WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0 &&
		    answered(calls, o.pid, {SYS_clone, SYS_clone3}, inherited_id))
			limit++;
		if (std::string why = fault(o, calls); !why.empty()) {
			ADD_FAILURE() << told(calls, o.pid) << ": " << why;
			// Enough to see the pattern; the rest would only repeat it.
			if (++failed == 20)
				return;
		}
		// A restart code adds a stop and a rerun of the call (or, for 516,
		// of the restart request, which the fixture leaves empty: EINTR),
		// whose answer is then tried as any other. So it is tried where it
		// is the first answer that is not the kernel's, each answer is
		// tried for the rerun, and the calls after that run: a restart on
		// top of other answers would only repeat what those show.
		auto first_not_run = std::find_if(calls.begin(), calls.end(),
						  [](Answered const &c) { return answers[c.answer].kind != runs; });
		size_t const deviation = size_t(first_not_run - calls.begin());
		bool const restarted = deviation < calls.size() && answers[calls[deviation].answer].kind == restart;
		for (size_t at = plan.size(); at < calls.size(); at++) {
			if (restarted && at > deviation + 1)
				break;
			for (size_t a : tried_for(calls[at].nr)) {
				if (a == 0 || (answers[a].kind == restart && at > deviation))
					continue;
				std::vector<size_t> next(plan.begin(), plan.end());
				for (size_t k = plan.size(); k < at; k++)
					next.push_back(calls[k].answer);
				next.push_back(a);
				plans.push_back(next);
			}
		}
	}
	// Said so that a change of the probe's calls shows in the log.
	std::printf("%zu plans tried, up to %zu calls deep; %zu answered 0 with the inherited child\n", tried, deepest,
		    limit);
	EXPECT_GE(deepest, 3u) << "the supervisor was not asked about getpid, clone and wait4 in one run";
	// The limit is real, or the plans did not reach it.
	EXPECT_GT(limit, 0u) << "no plan answered clone with the inherited child's id and had it reaped";
}

} // namespace
