// Every answer a seccomp filter can give the probe's own system calls, tried.
//
// A filter answers a call without running it with 0 or an error number (or
// kills, traps or logs), and it can tell calls apart by anything in their
// registers, so the strongest filter answers each call as it pleases. Among
// the error numbers are the kernel's restart codes: with a signal pending
// that has no handler, such as a stop, the kernel reruns the call (512 to
// 514), or runs the restart request that the process carries (516), which
// fork and exec keep, so that whoever executed the probe can leave one that
// writes into the probe's memory and whose answer is any count, an id among
// them. A supervisor in the test stands for all of that: it answers the
// calls that decide the answer, those of the probe and of its child, in the
// order they come, each as a plan says, with a stop pending for the restart
// codes, and every plan is tried, as deep as the probe makes such calls on
// any path; where the machine has poll, the probe is executed with such a
// restart request, and as PID 1 of a PID namespace, whose orphans it adopts.
//
// The calls left out cannot turn a "no" into a "yes": the C library's
// start-up before main (a start-up that fails ends the probe before it has
// answered, and any status other than 0 is "no"; and by then the probe's
// first call has dropped any restart request), the write of a diagnostic
// (a refused one loses the line, the status still says 1), and exit_group (a
// refused one ends the process by a signal, which is "no" too, or, in the
// child, makes its parent say "child failed"). And on x86-64 the calls
// after the first and before start-up, which set the restart request's
// word size back: how many there are depends on when the probe's timer
// fires, so that plans, which count calls, would answer other calls from
// run to run; they run here, and the table answers each of them otherwise
// (none lets the probe go on to start-up).
//
// The answers: the probe cannot tell one error number from another but by
// the text it prints, so a few stand for all: those that mean something to
// the calls it makes (EAGAIN and EPERM to clone, ENOMEM to mmap, ECHILD to
// wait4, as if the child had been reaped already), the largest there is
// (4095), and 0. The ids stand for every id: the caller's own, the other
// process's (for the probe, its child, or before it has one its parent),
// that of a child the probe had before it was executed, which has ended with
// status 0, and one that is nobody's. The addresses stand for every address
// an mmap can be answered with: the one it asked for, with nothing mapped
// there, and those of its own memory that the kernel writes. Where the probe
// reads an answer only as an error or not, if at all (its first call,
// rt_sigreturn, and rt_sigaction), fewer stand for all.
//
// No plan may answer 0.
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
#include <stdexcept>
#include <string>
#include <vector>

namespace {

enum Kind {
	runs,
	value,
	own_id,
	other_id,
	inherited_id,
	nobodys_id,
	restart,
	asked_address, // mmap: the address it asked for, with nothing mapped there
	stack_address, // an address of its own stack, where the kernel writes its wait's status
	heap_address,  // of its own heap, where the kernel writes its restartable-sequence area
};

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
    {"ENOMEM", value, ENOMEM},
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
    {"the address asked for", asked_address},
    {"an address of its stack", stack_address},
    {"an address of its heap", heap_address},
};

size_t answer_named(std::string const &name)
{
	for (size_t i = 0; i < std::size(answers); i++)
		if (name == answers[i].name)
			return i;
	throw std::logic_error("no answer named " + name);
}

// What the probe calls before its start-up, and what its main and its child
// call between start-up and the end.
std::vector<long> const deciding = {SYS_rt_sigreturn, SYS_rt_sigaction, SYS_mmap, SYS_clone, SYS_clone3, SYS_wait4};

// Whether a call of those is one that sets the restart request's word size
// back, which run unanswered: its signal handler's return, the second
// frame's, and SIGALRM's actions. The probe makes no rt_sigreturn after
// start-up, and no rt_sigaction for SIGALRM.
bool setting_word_size_back(seccomp_notif const &n)
{
	return n.data.nr == SYS_rt_sigreturn || (n.data.nr == SYS_rt_sigaction && n.data.args[0] == SIGALRM);
}

const char *name_of(long nr)
{
	switch (nr) {
	case SYS_rt_sigreturn:
		return "rt_sigreturn";
	case SYS_rt_sigaction:
		return "rt_sigaction";
	case SYS_mmap:
		return "mmap";
	case SYS_clone:
		return "clone";
	case SYS_clone3:
		return "clone3";
	case SYS_wait4:
		return "wait4";
	}
	return "?";
}

// The answers tried for each call.
std::vector<size_t> tried_for(long nr)
{
	std::vector<std::string> names;
	switch (nr) {
	case SYS_rt_sigreturn:
	case SYS_rt_sigaction:
		// Read only as an error or not, if at all.
		names = {"runs", "0", "EPERM", "ERESTARTSYS", "ERESTART_RESTARTBLOCK"};
		break;
	case SYS_mmap: // an address, or an error
		names = {"runs",
			 "0",
			 "ENOMEM",
			 "error 4095",
			 "nobody's id",
			 "the address asked for",
			 "an address of its stack",
			 "an address of its heap",
			 "ERESTARTSYS",
			 "ERESTART_RESTARTBLOCK"};
		break;
	default: // clone, clone3, wait4: every answer but addresses
		for (Answer const &a : answers)
			if (a.kind < asked_address)
				names.push_back(a.name);
	}
	std::vector<size_t> tried;
	for (std::string const &name : names)
		tried.push_back(answer_named(name));
	return tried;
}

size_t const run_it = answer_named("runs");

struct Answered {
	long nr;
	pid_t pid;
	size_t answer;
};

// "rt_sigreturn runs, rt_sigaction runs, mmap runs, clone 0, wait4 EPERM",
// with the child's calls named as such.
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
		if (!answered(calls, o.pid, {SYS_clone, SYS_clone3}, runs) || !answered(calls, o.pid, {SYS_wait4}, runs))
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

pid_t an_unused_id()
{
	std::ifstream in("/proc/sys/kernel/pid_max");
	pid_t id = 32768;
	in >> id;
	while (--id > 1 && !(kill(id, 0) == -1 && errno == ESRCH))
		;
	return id;
}

// The first address of the process's mapping that /proc/PID/maps names so.
uint64_t start_of(pid_t pid, std::string const &name)
{
	std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
	for (std::string row; std::getline(maps, row);)
		if (row.size() > name.size() && row.compare(row.size() - name.size(), name.size(), name) == 0)
			return std::stoull(row.substr(0, row.find('-')), nullptr, 16);
	return 0;
}

// Where the machine has poll, whoever executes the probe leaves it a restart
// request too, which writes into its memory and returns the inherited
// child's id: then the probe starts as PID 1 of a PID namespace of its own.
probe::Condition launched(decltype(probe::Condition::supervisor) const &supervisor)
{
#ifdef SYS_poll
	return {.setup = probe::leave_restart_request_returning_an_inherited_child,
		.supervisor = supervisor,
		.namespaces = CLONE_NEWPID};
#else
	return {.setup = [] { probe::inherit_ended_child(0); }, .supervisor = supervisor};
#endif
}

// A process's id in the innermost PID namespace it is in, where the probe
// and its children see each other: that of /proc, where the probe runs
// without a namespace of its own.
pid_t inside(pid_t pid)
{
	std::ifstream status("/proc/" + std::to_string(pid) + "/status");
	for (std::string row; std::getline(status, row);)
		if (row.rfind("NSpid:", 0) == 0)
			return pid_t(std::atol(row.substr(row.find_last_of(" \t") + 1).c_str()));
	return pid;
}

TEST(EveryFilter, NoAnswersMakeAFalseYes)
{
	// A plan answers the k-th call by its k-th answer, and lets the calls
	// past its end run. Each run that made calls past its plan's end
	// begets the plans that answer each of those otherwise.
	std::vector<std::vector<size_t>> plans = {{}};
	size_t tried = 0, deepest = 0, failed = 0;
	pid_t const nobody = an_unused_id();
	while (!plans.empty()) {
		std::vector<size_t> const plan = plans.back();
		plans.pop_back();
		std::vector<Answered> calls;
		pid_t probe = 0, inherited = 0;
		probe::Outcome o = probe::run(launched({deciding, [&](seccomp_notif const &n) {
			pid_t const caller = pid_t(n.pid);
			if (!probe) {
				// The first call is the probe's, which has only the
				// child it inherited.
				probe = caller;
				std::vector<pid_t> had = probe::children_of(probe);
				inherited = had.size() == 1 ? had[0] : 0;
			}
			// Not the first call, nor a rerun of an answered one.
			if (caller == probe && !calls.empty() && answers[calls.back().answer].kind != restart &&
			    setting_word_size_back(n)) {
				seccomp_notif_resp r = {};
				r.id = n.id;
				r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
				return r;
			}
			size_t a = calls.size() < plan.size() ? plan[calls.size()] : run_it;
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
				r.val = inside(caller);
				break;
			case other_id:
				// For the child, the probe; for the probe, its own
				// child, or before it has one, its parent.
				if (caller != probe) {
					r.val = inside(probe);
					break;
				}
				r.val = probe::parent_of(probe);
				for (pid_t child : probe::children_of(probe))
					if (child != inherited)
						r.val = inside(child);
				break;
			case inherited_id:
				r.val = inside(inherited);
				break;
			case nobodys_id:
				r.val = nobody;
				break;
			case restart:
				probe::stop_before_answering(caller);
				r.error = -answer.error;
				break;
			case asked_address:
				r.val = int64_t(probe::mmap_arguments(n)[0]);
				break;
			case stack_address:
				r.val = int64_t(start_of(caller, "[stack]"));
				break;
			case heap_address:
				r.val = int64_t(start_of(caller, "[heap]"));
				break;
			}
			return r;
		}, true}));
		ASSERT_SET_UP(o);
		ASSERT_NE(inherited, 0) << "the probe had no child of its own when it started";
		tried++;
		deepest = std::max(deepest, calls.size());
		if (std::string why = fault(o, calls); !why.empty()) {
			ADD_FAILURE() << told(calls, o.pid) << ": " << why;
			// Enough to see the pattern; the rest would only repeat it.
			if (++failed == 20)
				return;
		}
		// A restart code adds a stop and a rerun of the call (or, for 516,
		// of the restart request: the launcher's poll where it left one,
		// in place of the probe's first call; after that, and where there
		// is none, EINTR), whose answer is then tried as any other.
		// So it is tried where it is the first answer that is not the
		// kernel's, each answer is tried for the rerun, and the calls after
		// that run: a restart on top of other answers would only repeat
		// what those show.
		auto first_not_run = std::find_if(calls.begin(), calls.end(),
						  [](Answered const &c) { return answers[c.answer].kind != runs; });
		size_t const deviation = size_t(first_not_run - calls.begin());
		bool const restarted = deviation < calls.size() && answers[calls[deviation].answer].kind == restart;
		// And a call that the process makes again after the same call was
		// answered otherwise (neither run nor restarted) is one it came
		// back to, and runs: none does today, but one that did would be
		// tried every way for ever.
		auto came_back = [&](size_t at) {
			return std::any_of(calls.begin(), calls.begin() + long(at), [&](Answered const &c) {
				Kind const k = answers[c.answer].kind;
				return c.nr == calls[at].nr && c.pid == calls[at].pid && k != runs && k != restart;
			});
		};
		for (size_t at = plan.size(); at < calls.size(); at++) {
			if (restarted && at > deviation + 1)
				break;
			if (came_back(at))
				continue;
			for (size_t a : tried_for(calls[at].nr)) {
				if (a == run_it || (answers[a].kind == restart && at > deviation))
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
	std::printf("%zu plans tried, up to %zu calls deep\n", tried, deepest);
	EXPECT_GE(deepest, 5u) << "the supervisor was not asked about every call from the first to wait4 in one run";
}

} // namespace
