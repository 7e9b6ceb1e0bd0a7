// The probe under each condition it may meet, and what it must say there.
#include "machine.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <locale.h>
#include <sched.h>
#include <unistd.h>

using probe::need;

namespace {

// What every diagnostic ends in, as the POSIX locale words it.
const std::string eagain = "Resource temporarily unavailable";
const std::string echild = "No child processes";

std::string line(std::string const &rest)
{
	return probe::line_start() + rest + "\n";
}

// --- setups: each runs in the child, between fork and exec ---

void ignore_sigchld()
{
	need(signal(SIGCHLD, SIG_IGN) != SIG_ERR, "SIGCHLD");
}

void block_sigchld()
{
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	need(sigprocmask(SIG_BLOCK, &chld, nullptr) == 0, "sigprocmask");
}

// The locale rows only prove something where the locales they name exist,
// with the C library's translations: elsewhere a probe that took up the
// locale would still print the POSIX text.
void locales_present()
{
	for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8"}) {
		locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
		bool translated = l && strerror_l(ECHILD, l) != echild;
		if (l)
			freelocale(l);
		if (!translated)
			probe::setup_skipped((std::string("no ") + name + " locale with translations here "
					      "(Debian: locales-all and libc-l10n)").c_str());
	}
}

auto seccomp(std::vector<probe::Rule> rules)
{
	return [rules] { probe::install_seccomp(rules); };
}

// clone returns -error without running; with 0, it returns 0 and creates nothing.
std::vector<probe::Rule> clone_not_run_rules(int error)
{
	uint32_t action = SECCOMP_RET_ERRNO | uint32_t(error);
	return {{SYS_clone, action}, {SYS_clone3, action}};
}
auto clone_not_run(int error)
{
	return seccomp(clone_not_run_rules(error));
}

// The system calls that the manual lists for this machine (and, with
// also_listed, those it lists again), and no other, allowed by a profile
// that kills the probe at any other; the rules given come first.
auto only_the_listed_calls(std::vector<probe::Rule> rules, const char *also_listed = "")
{
	static std::map<std::string, long> const numbers = {
#define CALL(name) {#name, SYS_##name}
	    CALL(execve),	 CALL(brk),	       CALL(set_tid_address), CALL(set_robust_list),
	    CALL(rseq),	 CALL(prlimit64),    CALL(readlinkat),	      CALL(getrandom),
	    CALL(mprotect),	 CALL(uname),	       CALL(getpid),	      CALL(rt_sigaction),
	    CALL(rt_sigprocmask), CALL(kill),	       CALL(rt_sigreturn),    CALL(mmap),
	    CALL(clone),	 CALL(wait4),	       CALL(write),	      CALL(exit_group),
	    CALL(openat),	 CALL(read),	       CALL(pread64),	      CALL(close),
	    CALL(madvise),	 CALL(getitimer),    CALL(setitimer),
#ifdef SYS_nanosleep
	    CALL(nanosleep),
#endif
#ifdef SYS_arch_prctl
	    CALL(arch_prctl),
#endif
#ifdef SYS_readlink
	    CALL(readlink),
#endif
#ifdef SYS_sigreturn
	    CALL(sigreturn),
#endif
#undef CALL
	};
	std::istringstream listed(FORKCHECK_SYSTEM_CALLS + std::string(" ") + also_listed);
	for (std::string name; listed >> name;) {
		auto known = numbers.find(name);
		if (known == numbers.end()) {
			ADD_FAILURE() << "the manual lists " << name << ", which this machine has no number for here";
			continue;
		}
		rules.push_back({known->second, SECCOMP_RET_ALLOW});
	}
	EXPECT_GT(rules.size(), 10u) << "the manual lists no system calls for this machine";
	return [rules] { probe::install_seccomp(rules, 0, SECCOMP_RET_KILL_PROCESS); };
}

// The rows about how a diagnostic is written need one: a refused clone.
auto const fail = clone_not_run(EAGAIN);

// A supervisor that answers every call of that number with this value.
// A setup for the rows about the calls that set the restart request's word
// size back, which only x86-64 makes: elsewhere they skip, saying so, since
// every machine's tests list the same rows.
std::function<void()> on_x86_64(std::function<void()> const &then = {})
{
	return [then] {
#ifndef __x86_64__
		probe::setup_skipped("only x86-64 runs calls of two word sizes, and sets the restart request's back");
#endif
		if (then)
			then();
	};
}

// Every call of that number answered with 0 but the first, which runs.
auto answered_0_after_the_first(long nr)
{
	return decltype(probe::Condition::supervisor){{nr}, [seen = 0](seccomp_notif const &n) mutable {
		seccomp_notif_resp r = {};
		r.id = n.id;
		if (seen++ == 0)
			r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		return r;
	}};
}

auto answered_with(long nr, uint64_t value)
{
	return decltype(probe::Condition::supervisor){{nr}, [value](seccomp_notif const &n) {
		seccomp_notif_resp r = {};
		r.id = n.id;
		r.val = int64_t(value);
		return r;
	}};
}

// The probe's child ends through exit_group(0); the filter kills it there.
// The probe itself only reaches exit_group(0) if it wrongly called that a
// success, and is then killed too, which no expectation below accepts.
const probe::Rule kill_at_exit_0 = {SYS_exit_group, SECCOMP_RET_KILL_PROCESS, 0};

void stderr_to(const char *file, int flags)
{
	int fd = open(file, flags);
	need(fd != -1 && dup2(fd, 2) == 2, file);
	close(fd);
}

void under_process_limit()
{
	// Not root: our own user already runs this process, so a limit of 0
	// leaves no room. Root is not bound by the limit, so the probe runs as a
	// user id that runs nothing else and counts only the probe: a limit of
	// one leaves no room for its child.
	rlim_t limit = geteuid() == 0 ? 1 : 0;
	rlimit r = {limit, limit};
	need(setrlimit(RLIMIT_NPROC, &r) == 0, "RLIMIT_NPROC");
	probe::exec_path = probe::copy_for_any_user();
	probe::become_other_user();
	// The limit leaves no room only where the kernel counts this process
	// for the user it now runs as; gVisor, for one, lets a process that
	// became that user by setuid create more.
	pid_t room = fork();
	if (room == 0)
		_exit(0);
	if (room > 0) {
		waitpid(room, nullptr, 0);
		probe::setup_skipped(("a fork under RLIMIT_NPROC " + std::to_string(limit) +
				      " succeeds here: the kernel does not hold this process to the limit, "
				      "which should leave it no room")
					 .c_str());
	}
	need(errno == EAGAIN, "a fork under RLIMIT_NPROC");
}

bool write_file(std::string const &file, std::string const &text)
{
	int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
	bool ok = fd != -1 && write(fd, text.data(), text.size()) == ssize_t(text.size());
	if (fd != -1)
		close(fd);
	return ok;
}

// A pids cgroup of the test's own, cgroup v1 or v2, that holds the probe
// and allows no second process.
void in_full_pids_cgroup()
{
	std::string dir = probe::pids_cgroup_for_test(getppid());
	if (dir.empty())
		probe::setup_skipped("no pids controller for this process's cgroup here (neither cgroup v1's pids "
				     "hierarchy nor cgroup v2 with pids enabled where a cgroup can be made)");
	if (mkdir(dir.c_str(), 0755) != 0)
		probe::setup_skipped(("cannot create " + dir + ": " + strerror(errno)).c_str());
	if (!write_file(dir + "/pids.max", "1") || !write_file(dir + "/cgroup.procs", "0"))
		probe::setup_skipped(("cannot limit " + dir + ": " + strerror(errno)).c_str());
}

// A root that holds nothing but the probe, as an image built from scratch:
// no /proc, /dev or /lib.
void in_bare_root()
{
	if (geteuid() != 0)
		probe::setup_skipped("not root, so no chroot");
	std::string copy = probe::copy_for_any_user();
	need(chroot(copy.substr(0, copy.rfind('/')).c_str()) == 0 && chdir("/") == 0, "chroot");
	DIR *root = opendir("/");
	need(root != nullptr, "opendir");
	int entries = 0;
	while (dirent *e = readdir(root))
		entries += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
	closedir(root);
	need(entries == 1 && access("/forkcheck", X_OK) == 0, "the new root holds more than the probe");
	probe::exec_path = "/forkcheck";
}

void in_user_namespace(bool map_root)
{
	std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
	if (unshare(CLONE_NEWUSER) != 0)
		probe::setup_skipped(("the kernel refuses a user namespace here: " + std::string(strerror(errno))).c_str());
	if (!map_root)
		return;
	// A kernel without the file (Linux before 3.19, gVisor) has no rule
	// that setgroups be denied before the group id is mapped.
	need(write_file("/proc/self/setgroups", "deny") || errno == ENOENT, "setgroups");
	need(write_file("/proc/self/uid_map", "0 " + uid + " 1"), "uid_map");
	need(write_file("/proc/self/gid_map", "0 " + gid + " 1"), "gid_map");
	need(getuid() == 0 && getgid() == 0, "root is not mapped");
}

void in_pid_namespace_as_pid_1()
{
	need(getpid() == 1, "not PID 1");
}

// The next process this PID namespace creates gets the highest id the kernel
// hands out here.
void next_id_at_the_top()
{
	in_pid_namespace_as_pid_1();
	if (access("/proc/sys/kernel/pid_max", F_OK) != 0 && errno == ENOENT)
		probe::setup_skipped("no /proc/sys/kernel/pid_max here, which says where the range of ids ends");
	std::ifstream in("/proc/sys/kernel/pid_max");
	long pid_max = 0;
	need(bool(in >> pid_max) && pid_max > 2, "pid_max");
	if (!write_file("/proc/sys/kernel/ns_last_pid", std::to_string(pid_max - 2)))
		probe::setup_skipped(("cannot set ns_last_pid: " + std::string(strerror(errno))).c_str());
}

// A supervisor that answers every call of that number with
// ERESTART_RESTARTBLOCK while a stop is pending: the kernel then runs the
// restart request that the probe carries, if it still carries one.
decltype(probe::Condition::supervisor) restarted(long nr)
{
	return {{nr},
		[](seccomp_notif const &n) {
			seccomp_notif_resp r = {};
			r.id = n.id;
			probe::stop_before_answering(pid_t(n.pid));
			r.error = -probe::erestart_restartblock;
			return r;
		},
		true};
}

// A supervisor that answers clone with the id, in the probe's PID namespace,
// of a child that the probe has and did not create, which has ended with
// status 0: one it had when it was executed, or one it adopted.
auto clone_answered_with(std::function<pid_t(pid_t probe)> const &a_child)
{
	return decltype(probe::Condition::supervisor){{SYS_clone}, [a_child](seccomp_notif const &n) {
		seccomp_notif_resp r = {};
		r.id = n.id;
		r.val = a_child(pid_t(n.pid));
		return r;
	}};
}

pid_t the_inherited_child(pid_t probe)
{
	std::vector<pid_t> had = probe::children_of(probe);
	EXPECT_EQ(had.size(), 1u) << "the probe had not one child of its own when it cloned";
	return had.empty() ? 0 : had[0];
}

// The probe is PID 1 of its PID namespace, so the kernel hands it every
// orphan there: a process in its namespace whose parent, also there, ends.
// Made from here: a helper joins the namespace for its children, and its
// child there starts the orphan, waits for it to end and ends. Returns the
// orphan's id in the namespace, once it is the probe's.
pid_t an_adopted_orphan(pid_t probe)
{
	int ns = open(("/proc/" + std::to_string(probe) + "/ns/pid").c_str(), O_RDONLY | O_CLOEXEC);
	int ids[2];
	if (ns == -1 || pipe2(ids, O_CLOEXEC) != 0) {
		ADD_FAILURE() << "the probe's PID namespace: " << strerror(errno);
		return 0;
	}
	pid_t helper = fork();
	if (helper == 0) {
		if (setns(ns, CLONE_NEWPID) != 0)
			_exit(1);
		pid_t parent = fork();
		if (parent == 0) {
			pid_t orphan = fork();
			if (orphan == 0)
				_exit(0);
			siginfo_t info;
			bool ended = waitid(P_PID, orphan, &info, WEXITED | WNOWAIT) == 0;
			_exit(ended && write(ids[1], &orphan, sizeof orphan) == sizeof orphan ? 0 : 1);
		}
		int status;
		_exit(parent > 0 && waitpid(parent, &status, 0) == parent && status == 0 ? 0 : 1);
	}
	close(ns);
	close(ids[1]);
	int status = -1;
	pid_t orphan = 0;
	EXPECT_TRUE(helper > 0 && waitpid(helper, &status, 0) == helper && status == 0) << "the helper failed";
	EXPECT_EQ(read(ids[0], &orphan, sizeof orphan), ssize_t(sizeof orphan));
	close(ids[0]);
	// Its parent has ended, and with it the orphan was handed on.
	std::vector<pid_t> now = probe::children_of(probe);
	EXPECT_EQ(now.size(), 1u) << "the probe did not adopt the orphan";
	return orphan;
}

// Answers mmap, where it asks for a shared page, with the address it asked
// for, without mapping it.
decltype(probe::Condition::supervisor) mmap_answered_with_the_address_asked_for()
{
	return {{SYS_mmap}, [](seccomp_notif const &n) {
		seccomp_notif_resp r = {};
		r.id = n.id;
		std::array<uint64_t, 6> const args = probe::mmap_arguments(n);
		if (!(args[3] & MAP_SHARED))
			r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		else
			r.val = int64_t(args[0]);
		return r;
	}};
}

auto limited(int resource, rlim_t bytes)
{
	return [=] {
		rlimit r = {bytes, bytes};
		need(setrlimit(resource, &r) == 0, "setrlimit");
	};
}

// --- the table ---

struct Case {
	const char *name;
	probe::Condition condition;
	std::string err;
	int exit_status;
	int leftovers = 0;
	std::function<void()> cleanup = nullptr;
	int signal = 0; // when set, the probe must be ended by it instead of exiting
	// With signal: or, where start-up happened to fit after all, succeed as
	// a plain run does, silent and with status 0.
	bool or_success = false;
	// With signal: or, where the C library's start-up notices the lack
	// itself, one line of its own and status 127 (glibc 2.41, for the data
	// limit: ": error while loading shared libraries: cannot create search
	// path array: Cannot allocate memory").
	bool or_start_up_refuses = false;
};

std::vector<std::string> const locale_env = {
    "LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=de_DE.UTF-8", "LANGUAGE=de"};
std::vector<std::string> const no_env = {};
std::vector<std::string> const tunable_env = {FORKCHECK_TUNABLE};

std::vector<Case> const cases = {
    // Success is silent, whatever the probe is given.
    {"plain", {}, "", 0},
    {"arguments_ignored", {.argv = {probe::path(), "-h", "--version", "x"}}, "", 0},
    {"empty_environment", {.env = &no_env}, "", 0},
    {"locale_environment", {.setup = locales_present, .env = &locale_env}, "", 0},

    // No child could be created.
    {"process_limit", {.setup = under_process_limit}, line("fork failed: " + eagain), 1},
    {"clone_eagain", {.setup = clone_not_run(EAGAIN)}, line("fork failed: " + eagain), 1},
    {"clone_enomem", {.setup = clone_not_run(ENOMEM)}, line("fork failed: Cannot allocate memory"), 1},
    {"clone_eperm", {.setup = clone_not_run(EPERM)}, line("fork failed: Operation not permitted"), 1},
    // A filter can also make clone return 0 without creating anything: the
    // probe must not take itself for the child, whose exit says success.
    {"clone_returns_0_creating_nothing", {.setup = clone_not_run(0)}, line("fork failed"), 1},
    // Or a supervisor can answer it with a value that is no process id: that
    // is no error either, and there is no error text to print.
    {"clone_answered_0xffffffff", {.supervisor = answered_with(SYS_clone, 0xffffffff)}, line("fork failed"), 1},
    {"clone_answered_past_the_last_id", {.supervisor = answered_with(SYS_clone, 4 << 20)}, line("fork failed"), 1},
    // A negative value that is not an error number either.
    {"clone_answered_minus_5000", {.supervisor = answered_with(SYS_clone, -5000)}, line("fork failed"), 1},
    // The probe's first call, before the C library's start-up, is an
    // rt_sigreturn, which drops the restart request that whoever executed it
    // may have left, which a filter can have the kernel run in place of any
    // call: here one that writes into the probe's memory and "returns" the
    // id of a child the probe had when it was executed. Run in place of
    // clone, it is gone: the kernel answers that the call was interrupted.
    {"clone_answered_by_a_restart_request",
     {.setup = probe::leave_restart_request_returning_an_inherited_child,
      .supervisor = restarted(SYS_clone),
      .namespaces = CLONE_NEWPID},
     line("fork failed: Interrupted system call"),
     1},
    // So is one that sleeps and then "returns" 0, on every machine.
    {"clone_answered_by_a_restart_request_that_sleeps",
     {.setup = probe::leave_restart_request_sleeping, .supervisor = restarted(SYS_clone)},
     line("fork failed: Interrupted system call"),
     1,
     1},
    // On x86-64 a request left by a 32-bit call keeps its word size when it
    // is dropped, and the kernel would run the next restart as 64-bit call
    // 0, read, on clone's arguments ("Bad file descriptor" here, and worse
    // where a call's arguments name a descriptor and memory of the probe's).
    // The probe's own interrupted sleep sets it back first.
    {"clone_answered_by_a_restart_request_after_a_32_bit_call",
     {.setup = probe::leave_restart_request_of_a_32_bit_call, .supervisor = restarted(SYS_clone)},
     line("fork failed: Interrupted system call"),
     1,
     1},
    // A clone answered with the id of a child that the probe has but did not
    // create, which has ended with status 0: the kernel reaps that child for
    // the probe's wait and writes its real status, but no child of this
    // clone wrote the witness.
    {"clone_answered_with_an_inherited_child",
     {.setup = [] { probe::inherit_ended_child(0); }, .supervisor = clone_answered_with(the_inherited_child)},
     line("fork failed"),
     1},
    // As PID 1 of a container, the probe adopts every orphan there.
    {"clone_answered_with_an_adopted_orphan",
     {.setup = in_pid_namespace_as_pid_1, .supervisor = clone_answered_with(an_adopted_orphan), .namespaces = CLONE_NEWPID},
     line("fork failed"),
     1},
    // The witness page is one the probe asked for at an address of its own
    // choosing (an mmap answered with any other is refused: see Witness
    // below); one answered with that address but nothing mapped there ends
    // the probe at its first write.
    {.name = "mmap_answered_with_the_address_asked_for_but_nothing_mapped",
     .condition = {.supervisor = mmap_answered_with_the_address_asked_for()},
     .signal = SIGSEGV},
    {"mmap_refused",
     {.setup = seccomp({{SYS_mmap, SECCOMP_RET_ERRNO | ENOMEM}})},
     line("fork failed: Cannot allocate memory"),
     1},
    // If a filter answers that first call, whatever it answers and whatever
    // a restart request run in its place writes, the probe goes on behind
    // the call into an instruction that the machine refuses.
    {.name = "first_call_answered_by_a_restart_request",
     .condition = {.setup = probe::leave_restart_request_sleeping, .supervisor = restarted(SYS_rt_sigreturn)},
     .leftovers = 1,
     .signal = SIGILL},
    {.name = "first_call_refused",
     .condition = {.setup = seccomp({{SYS_rt_sigreturn, SECCOMP_RET_ERRNO | EPERM}})},
     .signal = SIGILL},
    {.name = "first_call_returns_0", .condition = {.setup = seccomp({{SYS_rt_sigreturn, SECCOMP_RET_ERRNO | 0}})}, .signal = SIGILL},
    // On x86-64, the probe's own sleep, cut short by its own timer's SIGALRM,
    // sets the restart request's word size back; it goes on to start-up
    // only once the kernel has written the time left. A filter that
    // answers for the sleep or the timer, or for the return from the
    // handler or the second frame, ends it by SIGILL; one that keeps the
    // handler from being set, by SIGALRM, at its default.
    {.name = "own_sleep_refused",
     .condition = {.setup = on_x86_64(seccomp({{SYS_nanosleep, SECCOMP_RET_ERRNO | EPERM}}))},
     .signal = SIGILL},
    {.name = "own_sleep_returns_0",
     .condition = {.setup = on_x86_64(seccomp({{SYS_nanosleep, SECCOMP_RET_ERRNO | 0}}))},
     .signal = SIGILL},
    {.name = "own_timer_returns_0",
     .condition = {.setup = on_x86_64(seccomp({{SYS_setitimer, SECCOMP_RET_ERRNO | 0}}))},
     .signal = SIGILL},
    {.name = "rt_sigreturn_after_the_first_returns_0",
     .condition = {.setup = on_x86_64(), .supervisor = answered_0_after_the_first(SYS_rt_sigreturn)},
     .signal = SIGILL},
    {.name = "sigaction_refused",
     .condition = {.setup = on_x86_64(seccomp({{SYS_rt_sigaction, SECCOMP_RET_ERRNO | EPERM}}))},
     .signal = SIGALRM},
    // But a sleep that ends only when the timer cuts it short waits for no
    // timer slack, which exec keeps; and one that a slow supervisor holds
    // until the timer fires, ending with nothing written, is tried again
    // with a longer timer. (Elsewhere, with no such sleep, the same 0.)
    {"timer_slack_of_an_hour",
     {.setup =
          [] {
	          if (prctl(PR_SET_TIMERSLACK, 3600UL * 1000 * 1000 * 1000) != 0)
		          probe::setup_skipped(
		              ("the kernel sets no timer slack here: PR_SET_TIMERSLACK: " + std::string(strerror(errno))).c_str());
          }},
     "",
     0},
    {"own_sleep_held_50_ms_by_a_supervisor",
     {.supervisor = {{SYS_nanosleep},
		     [](seccomp_notif const &n) {
			     usleep(50000);
			     seccomp_notif_resp r = {};
			     r.id = n.id;
			     r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
			     return r;
		     }}},
     "",
     0},
    // A profile that allows the calls the manual lists, and no other, lets
    // the probe answer, and print each line.
    {"allowed_only_the_listed_calls", {.setup = only_the_listed_calls({})}, "", 0},
    {"allowed_only_the_listed_calls_but_clone",
     {.setup = only_the_listed_calls({{SYS_clone, SECCOMP_RET_ERRNO | EPERM}})},
     line("fork failed: Operation not permitted"),
     1},
    {"allowed_only_the_listed_calls_but_wait4",
     {.setup = only_the_listed_calls({{SYS_wait4, SECCOMP_RET_ERRNO | ECHILD}})},
     line("wait failed: " + echild),
     1,
     1},
    // After unshare --pid without --fork: the namespace's first process has
    // ended, and the kernel creates no other in it.
    {"pid_namespace_whose_first_process_ended",
     {.setup =
          [] {
	          if (unshare(CLONE_NEWPID) != 0)
		          probe::setup_skipped(
		              ("the kernel refuses a PID namespace here: " + std::string(strerror(errno))).c_str());
	          pid_t first = fork();
	          need(first != -1, "fork");
	          if (first == 0)
		          _exit(0);
	          need(waitpid(first, nullptr, 0) == first, "waitpid");
          }},
     line("fork failed: Cannot allocate memory"),
     1},
    // SCHED_DEADLINE, which exec keeps: the kernel refuses every fork.
    {"sched_deadline",
     {.setup =
          [] {
	          struct {
		          uint32_t size, policy;
		          uint64_t flags;
		          int32_t nice;
		          uint32_t priority;
		          uint64_t runtime, deadline, period;
	          } attr = {48, 6 /* SCHED_DEADLINE */, 0, 0, 0, 10000000, 100000000, 100000000};
	          if (syscall(SYS_sched_setattr, 0, &attr, 0) != 0)
		          probe::setup_skipped(
		              ("the kernel refuses SCHED_DEADLINE here: " + std::string(strerror(errno))).c_str());
          }},
     line("fork failed: " + eagain),
     1},
    {"pids_cgroup_full",
     {.setup = in_full_pids_cgroup},
     line("fork failed: " + eagain),
     1,
     0,
     [] { rmdir(probe::pids_cgroup_for_test(getpid()).c_str()); }},

    // SIGCHLD inherited as ignored would have the kernel reap the child
    // itself; the probe takes the default back, and waits for it. What is
    // blocked makes no difference: the probe's first call unblocks every
    // signal.
    {"sigchld_ignored", {.setup = ignore_sigchld}, "", 0},
    // exec keeps the real-time interval timer and an ignored SIGALRM: the
    // probe's own timer borrows both and gives them back as they were, or
    // the next SIGALRM would end it.
    {"sigalrm_ignored_every_millisecond",
     {.setup =
          [] {
	          need(signal(SIGALRM, SIG_IGN) != SIG_ERR, "SIGALRM");
	          itimerval const every_millisecond = {{0, 1000}, {0, 1000}};
	          need(setitimer(ITIMER_REAL, &every_millisecond, nullptr) == 0, "setitimer");
          }},
     "",
     0},
    {"every_signal_blocked",
     {.setup =
          [] {
	          sigset_t all;
	          sigfillset(&all);
	          need(sigprocmask(SIG_BLOCK, &all, nullptr) == 0, "sigprocmask");
          }},
     "",
     0},
    // A SIGCHLD pending when the probe starts, from a child it was executed
    // with, arrives when the probe's first call unblocks it.
    {"sigchld_blocked_and_pending",
     {.setup =
          [] {
	          block_sigchld();
	          probe::inherit_ended_child(0);
	          sigset_t pending;
	          need(sigpending(&pending) == 0 && sigismember(&pending, SIGCHLD), "no SIGCHLD pending");
          }},
     "",
     0,
     1},

    // The wait failed. When wait4 is refused the child is left to us.
    {"wait4_refused",
     {.setup = seccomp({{SYS_wait4, SECCOMP_RET_ERRNO | ECHILD}})},
     line("wait failed: " + echild),
     1,
     1},
    // A filter that makes wait4 return 0 reaps nothing and writes no status.
    {"wait4_returns_0_reaping_nothing",
     {.setup = seccomp({{SYS_wait4, SECCOMP_RET_ERRNO | 0}})},
     line("wait failed"),
     1,
     1},
    // A supervisor that answers wait4 with the child's id itself reaps
    // nothing and writes no status: the probe must not read one.
    {"wait4_forged_by_a_supervisor",
     {.supervisor = {{SYS_wait4},
                     [](seccomp_notif const &n) {
	                     seccomp_notif_resp r = {};
	                     r.id = n.id;
	                     r.val = int64_t(n.data.args[0]);
	                     return r;
                     }}},
     line("wait failed"),
     1,
     1},
    {"wait4_answered_0xffffffff", {.supervisor = answered_with(SYS_wait4, 0xffffffff)}, line("wait failed"), 1, 1},
    {"wait4_answered_minus_5000", {.supervisor = answered_with(SYS_wait4, -5000)}, line("wait failed"), 1, 1},
    {"locale_does_not_change_the_text",
     {.setup = [] { locales_present(), fail(); }, .env = &locale_env},
     line("fork failed: " + eagain),
     1},

    // The child did not end with status 0.
    {"child_killed", {.setup = seccomp({kill_at_exit_0})}, line("child failed"), 1},
    {"child_exit_status_7",
     {
#ifdef MACHINE_FIRST_ARGUMENT_READ_ONLY
      .setup = [] { probe::setup_skipped(MACHINE_FIRST_ARGUMENT_READ_ONLY); },
#endif
      .traced = true,
      .on_entry =
          [](probe::Call const &c, pid_t probe) {
	      // The child's exit_group(0) becomes exit_group(7).
	      if (c.nr == SYS_exit_group && c.pid != probe) {
		      machine_registers regs;
		      iovec io = {&regs, sizeof regs};
		      ASSERT_EQ(ptrace(PTRACE_GETREGSET, c.pid, NT_PRSTATUS, &io), 0) << strerror(errno);
		      MACHINE_FIRST_ARGUMENT(regs) = 7;
		      ASSERT_EQ(ptrace(PTRACE_SETREGSET, c.pid, NT_PRSTATUS, &io), 0) << strerror(errno);
	      }
          }},
     line("child failed"),
     1},

    // A child the probe did not create is not the one it judges.
    {"inherited_child_failed", {.setup = [] { probe::inherit_ended_child(3); }}, "", 0, 1},
    {"inherited_child_succeeded_own_killed",
     {.setup =
          [] {
	          probe::inherit_ended_child(0);
	          probe::install_seccomp({kill_at_exit_0});
          }},
     line("child failed"),
     1,
     1},

    // The program name in the diagnostic.
    {"name_without_folders",
     {.setup = fail, .argv = {"/usr/local/libexec/health/probe-name", "x"}},
     "probe-name: fork failed: " + eagain + "\n",
     1},
    {"name_as_given", {.setup = fail, .argv = {"plain-name"}}, "plain-name: fork failed: " + eagain + "\n", 1},
    {"no_argv", {.setup = fail, .argv = {}}, ": fork failed: " + eagain + "\n", 1},

    // Where its users run it: in an image that holds nothing else, as PID 1
    // of a container, in user namespaces with and without a mapping.
    {"bare_root", {.setup = in_bare_root}, "", 0},
    {"pid_1", {.setup = [] { need(getpid() == 1, "not PID 1"); }, .namespaces = CLONE_NEWPID}, "", 0},
    {"scratch_container_pid_1",
     {.setup = [] { in_bare_root(), need(getpid() == 1, "not PID 1"); }, .namespaces = CLONE_NEWPID},
     "",
     0},
    // The child is PID 1 of a namespace of its own, as the probe is of its:
    // their ids are the same number, and neither is taken for the other.
    {"pid_1_whose_children_start_a_new_pid_namespace",
     {.setup =
          [] {
	          need(getpid() == 1, "not PID 1");
	          if (unshare(CLONE_NEWPID) != 0)
		          probe::setup_skipped(
		              ("the kernel refuses a second PID namespace here: " + std::string(strerror(errno))).c_str());
          },
      .namespaces = CLONE_NEWPID},
     "",
     0},
    // An id as high as the kernel hands out here is an id.
    {"child_id_at_the_top_of_the_range", {.setup = next_id_at_the_top, .namespaces = CLONE_NEWPID}, "", 0},
    {"user_namespace_root_mapped", {.setup = [] { in_user_namespace(true); }}, "", 0},
    {"user_namespace_unmapped", {.setup = [] { in_user_namespace(false); }}, "", 0},

    // Stops are not ends: a stopped child is waited for until it exits, and a
    // stopped probe, once continued, goes on waiting.
    {"child_stopped_then_continued",
     {.while_child_held =
          [](pid_t probe, pid_t child) {
	          ASSERT_EQ(kill(child, SIGSTOP), 0);
	          ASSERT_TRUE(probe::reaches_state(child, 'T'));
	          siginfo_t info = {};
	          ASSERT_EQ(waitid(P_PID, probe, &info, WEXITED | WNOHANG | WNOWAIT), 0);
	          EXPECT_EQ(info.si_pid, 0) << "the probe ended while its child was stopped";
	          ASSERT_EQ(kill(child, SIGCONT), 0);
          }},
     "",
     0},
    {"probe_stopped_then_continued",
     {.while_child_held =
          [](pid_t probe, pid_t) {
	          ASSERT_TRUE(probe::reaches_state(probe, 'S')); // blocked in its wait
	          ASSERT_EQ(kill(probe, SIGSTOP), 0);
	          ASSERT_TRUE(probe::reaches_state(probe, 'T'));
	          ASSERT_EQ(kill(probe, SIGCONT), 0);
          }},
     "",
     0},

    // An address space smaller than the executable: the kernel cannot load
    // it, and ends the process by SIGSEGV before the probe runs at all.
    {.name = "address_space_too_small_to_exec",
     .condition = {.setup = limited(RLIMIT_AS, 512 << 10)},
     .signal = SIGSEGV},
    // Limits too small for the C library's start-up end the probe by a signal
    // before it can test anything, never with an answer it did not test.
    // Linux counts every private writable mapping against the data limit;
    // gVisor only the heap that brk grows, which the probe's start-up keeps
    // within it: there the probe runs, and rightly answers as a plain run.
    {.name = "data_too_small",
     .condition = {.setup = limited(RLIMIT_DATA, 64 << 10)},
     .signal = SIGSEGV,
     .or_success = true,
     .or_start_up_refuses = true},
    // The stack's first page holds what start-up needs unless the random
    // offset of the stack top within it leaves too little: then it must grow,
    // which the limit forbids. Either way, no wrong answer.
    {.name = "stack_too_small",
     .condition = {.setup = limited(RLIMIT_STACK, 4 << 10)},
     .signal = SIGSEGV,
     .or_success = true},

    // A diagnostic that cannot be written is lost; the status still says it.
    {"stderr_closed", {.setup = [] { fail(), close(2); }}, "", 1},
    {"stderr_full", {.setup = [] { fail(), stderr_to("/dev/full", O_WRONLY); }}, "", 1},
    {"stderr_read_only", {.setup = [] { fail(), stderr_to("/dev/null", O_RDONLY); }}, "", 1},
    // Or the write raises a signal left at its default, which ends the probe.
    {.name = "stderr_pipe_nobody_reads",
     .condition = {.setup =
		       [] {
			       int p[2];
			       need(pipe(p) == 0 && dup2(p[1], 2) == 2, "pipe");
			       close(p[0]), close(p[1]), fail();
		       }},
     .signal = SIGPIPE},
    {.name = "stderr_at_file_size_limit",
     .condition = {.setup = [] { fail(), limited(RLIMIT_FSIZE, 0)(); }},
     .signal = SIGXFSZ},
    // With SIGXFSZ ignored, as a Python parent leaves it, the write stops
    // where the room ends, and the line is cut short there.
    {"stderr_cut_short_at_file_size_limit",
     {.setup =
          [] {
	          fail();
	          need(signal(SIGXFSZ, SIG_IGN) != SIG_ERR, "SIGXFSZ");
	          limited(RLIMIT_FSIZE, 10)();
          }},
     line("fork failed: " + eagain).substr(0, 10),
     1},
};

void PrintTo(Case const &c, std::ostream *os)
{
	*os << c.name;
}

class Conditions : public testing::TestWithParam<Case> {};

TEST_P(Conditions, ExactOutputAndStatus)
{
	Case const &c = GetParam();
	probe::Outcome o = probe::run(c.condition);
	if (c.cleanup)
		c.cleanup();
	ASSERT_SET_UP(o);
	EXPECT_EQ(o.out, "");
	bool start_up_refused = c.or_start_up_refuses && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 127;
	if (start_up_refused) {
		// The C library's own line, not the probe's: no answer was given.
		EXPECT_TRUE(o.err.rfind(probe::line_start(), 0) != 0 && !o.err.empty() &&
			    o.err.find('\n') == o.err.size() - 1)
		    << o.err;
	} else if (c.signal) {
		EXPECT_EQ(o.err, c.err);
		bool succeeded = c.or_success && WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0;
		EXPECT_TRUE(succeeded || (WIFSIGNALED(o.status) && WTERMSIG(o.status) == c.signal))
		    << "wait status " << o.status;
	} else {
		EXPECT_EQ(o.err, c.err);
		EXPECT_TRUE(WIFEXITED(o.status)) << "wait status " << o.status;
		EXPECT_EQ(WEXITSTATUS(o.status), c.exit_status);
	}
	EXPECT_EQ(o.leftovers, c.leftovers) << "processes left behind";
}

INSTANTIATE_TEST_SUITE_P(Probe, Conditions, testing::ValuesIn(cases),
			 [](auto const &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The attack on a witness page that the probe takes on mmap's word: mmap
// answered with memory of its own that the kernel writes by itself, its
// restartable-sequence area, whose first field the kernel sets to the CPU
// it runs on each time it comes back from a switch; then clone answered
// with 0. A probe that took that area for its page would find its "word"
// written when it comes back from the held clone, on any CPU but the
// first, and take itself for the child.
TEST(Witness, AnMmapAnsweredWithMemoryTheKernelWritesIsRefused)
{
	cpu_set_t cpus;
	ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
	int last = -1;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &cpus))
			last = cpu;
	if (last < 1)
		GTEST_SKIP() << "this process may run on one CPU only, CPU " << last
			     << ", where the kernel writes 0 into the restartable-sequence area";
	uint64_t area = 0;
	probe::Outcome o = probe::run(
	    {.setup =
		 [last] {
			 cpu_set_t one;
			 CPU_ZERO(&one);
			 CPU_SET(last, &one);
			 need(sched_setaffinity(0, sizeof one, &one) == 0, "sched_setaffinity");
		 },
	     .supervisor = {{SYS_rseq, SYS_mmap, SYS_clone}, [&](seccomp_notif const &n) {
		     seccomp_notif_resp r = {};
		     r.id = n.id;
		     if (n.data.nr == uint64_t(SYS_rseq)) {
			     // Where the C library's start-up registers it.
			     area = n.data.args[0];
			     r.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
		     } else if (n.data.nr == uint64_t(SYS_mmap)) {
			     r.val = int64_t(area);
		     }
		     return r; // clone: 0
	     }}});
	ASSERT_SET_UP(o);
	if (area == 0)
		GTEST_SKIP() << "the probe's C library registered no restartable-sequence area (glibc before 2.35, or "
				"one built without it)";
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, line("fork failed"));
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1) << "wait status " << o.status;
}

} // namespace

namespace {

// A tunable of the C library adds calls to its start-up, which the manual
// names: a profile that allows the machine's list alone kills the probe
// before it can answer, and one that allows those too lets it answer. Where
// the C library does not know the tunable (glibc before 2.35), it adds
// nothing, and there is nothing to show.
TEST(Profile, TheCallsATunableAddsAreListed)
{
	probe::Outcome traced = probe::run({.env = &tunable_env, .traced = true});
	ASSERT_SET_UP(traced);
	if (std::none_of(traced.calls.begin(), traced.calls.end(), [](probe::Call const &c) { return c.nr == uint64_t(SYS_openat); }))
		GTEST_SKIP() << "the probe's C library makes no other calls under " << FORKCHECK_TUNABLE
			     << ": it does not know the tunable (glibc before 2.35)";
	probe::Outcome allowed = probe::run({.setup = only_the_listed_calls({}, FORKCHECK_TUNABLE_CALLS), .env = &tunable_env});
	ASSERT_SET_UP(allowed);
	EXPECT_EQ(allowed.err, "");
	EXPECT_TRUE(WIFEXITED(allowed.status) && WEXITSTATUS(allowed.status) == 0) << "wait status " << allowed.status;
	probe::Outcome killed = probe::run({.setup = only_the_listed_calls({}), .env = &tunable_env});
	ASSERT_SET_UP(killed);
	EXPECT_TRUE(WIFSIGNALED(killed.status) && WTERMSIG(killed.status) == SIGSYS) << "wait status " << killed.status;
}

} // namespace
