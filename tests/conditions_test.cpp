// The probe under each condition it may meet, and what it must say there.
#include "probe.h"

#include <gtest/gtest.h>

#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <memory>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <unistd.h>

using probe::need;

namespace {

// What every diagnostic ends in, as the POSIX locale words it.
const std::string eagain = "Resource temporarily unavailable";
const std::string echild = "No child processes";

std::string line(std::string const &rest)
{
	return "forkcheck: " + rest + "\n";
}

// --- setups: each runs in the child, between fork and exec ---

void ignore_sigchld()
{
	need(signal(SIGCHLD, SIG_IGN) != SIG_ERR, "SIGCHLD");
}

auto seccomp(std::vector<probe::Rule> rules)
{
	return [rules] { probe::install_seccomp(rules); };
}

auto clone_fails(int error)
{
	uint32_t action = SECCOMP_RET_ERRNO | uint32_t(error);
	return seccomp({{SYS_clone, action}, {SYS_clone3, action}});
}

// The probe's child ends through exit_group(0); the filter kills it there.
// The probe itself only reaches exit_group(0) if it wrongly called that a
// success, and is then killed too, which no expectation below accepts.
const probe::Rule kill_at_exit_0 = {SYS_exit_group, SECCOMP_RET_KILL_PROCESS, 0};

// Leaves this process with a child that has already ended with the given
// status but has not been waited for, as a program that execs the probe
// while it still has a child would.
void inherit_ended_child(int status)
{
	pid_t pid = fork();
	need(pid != -1, "fork");
	if (pid == 0)
		_exit(status);
	siginfo_t info;
	need(waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0, "waitid");
}

void stderr_to(const char *file, int flags)
{
	int fd = open(file, flags);
	need(fd != -1 && dup2(fd, 2) == 2, file);
	close(fd);
}

void under_process_limit()
{
	if (geteuid() != 0) {
		// Our own user already runs this process: a limit of 0 leaves no room.
		rlimit none = {0, 0};
		need(setrlimit(RLIMIT_NPROC, &none) == 0, "RLIMIT_NPROC");
		return;
	}
	// Root is not bound by the limit. A user id that runs nothing else
	// counts only the probe: a limit of one leaves no room for its child.
	uid_t uid = 0x7ff00000 + getpid() % 0x10000;
	rlimit one = {1, 1};
	need(setrlimit(RLIMIT_NPROC, &one) == 0, "RLIMIT_NPROC");
	if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
		probe::setup_skipped("cannot switch to an unprivileged user id here");
	probe::exec_path = probe::path_for_any_user().c_str();
}

// A pids cgroup that holds the probe and allows no second process.
std::string pids_cgroup_of(pid_t pid)
{
	std::ifstream mounts("/proc/self/mountinfo");
	std::string row, mountpoint;
	while (std::getline(mounts, row)) {
		std::istringstream f(row);
		std::string field, point, type, options;
		for (int i = 0; i < 5; i++)
			f >> point;
		while (f >> field && field != "-")
			;
		f >> type >> field >> options;
		if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos)
			mountpoint = point;
	}
	if (mountpoint.empty())
		return "";
	std::ifstream groups("/proc/self/cgroup");
	while (std::getline(groups, row)) {
		auto at = row.find(":pids:");
		if (at != std::string::npos)
			return mountpoint + row.substr(at + 6) + "/forkcheck-test-" + std::to_string(pid);
	}
	return "";
}

bool write_file(std::string const &file, std::string const &text)
{
	int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
	bool ok = fd != -1 && write(fd, text.data(), text.size()) == ssize_t(text.size());
	if (fd != -1)
		close(fd);
	return ok;
}

void in_full_pids_cgroup()
{
	std::string dir = pids_cgroup_of(getppid());
	if (dir.empty())
		probe::setup_skipped("no cgroup v1 pids hierarchy is mounted here");
	if (mkdir(dir.c_str(), 0755) != 0)
		probe::setup_skipped(("cannot create " + dir + ": " + strerror(errno)).c_str());
	if (!write_file(dir + "/pids.max", "1") || !write_file(dir + "/cgroup.procs", "0"))
		probe::setup_skipped(("cannot limit " + dir + ": " + strerror(errno)).c_str());
}

// --- the table ---

struct Case {
	const char *name;
	probe::Condition condition;
	std::string err;
	int exit_status;
	int leftovers = 0;
	std::function<void()> cleanup = nullptr;
};

std::vector<std::string> const locale_env = {
    "LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=de_DE.UTF-8", "LANGUAGE=de"};
std::vector<std::string> const no_env = {};

std::vector<Case> const cases = {
    // Success is silent, whatever the probe is given.
    {"plain", {}, "", 0},
    {"arguments_ignored", {.argv = {probe::path, "-h", "--version", "x"}}, "", 0},
    {"empty_environment", {.env = &no_env}, "", 0},
    {"locale_environment", {.env = &locale_env}, "", 0},

    // No child could be created.
    {"process_limit", {.setup = under_process_limit}, line("fork failed: " + eagain), 1},
    {"clone_eagain", {.setup = clone_fails(EAGAIN)}, line("fork failed: " + eagain), 1},
    {"clone_enomem", {.setup = clone_fails(ENOMEM)}, line("fork failed: Cannot allocate memory"), 1},
    {"clone_eperm", {.setup = clone_fails(EPERM)}, line("fork failed: Operation not permitted"), 1},
    {"pids_cgroup_full",
     {.setup = in_full_pids_cgroup},
     line("fork failed: " + eagain),
     1,
     0,
     [] { rmdir(pids_cgroup_of(getpid()).c_str()); }},

    // The wait failed. With SIGCHLD ignored the kernel reaps the child itself;
    // when wait4 is refused the child is left to us.
    {"sigchld_ignored", {.setup = ignore_sigchld}, line("wait failed: " + echild), 1},
    {"wait4_refused",
     {.setup = seccomp({{SYS_wait4, SECCOMP_RET_ERRNO | ECHILD}})},
     line("wait failed: " + echild),
     1,
     1},
    {"locale_does_not_change_the_text",
     {.setup = ignore_sigchld, .env = &locale_env},
     line("wait failed: " + echild),
     1},

    // The child did not end with status 0.
    {"child_killed", {.setup = seccomp({kill_at_exit_0})}, line("child failed"), 1},
    {"child_exit_status_7",
     {.traced = true,
      .on_entry =
          [](probe::Call const &c, pid_t probe) {
	      // The child's exit_group(0) becomes exit_group(7).
	      if (c.nr == SYS_exit_group && c.pid != probe) {
		      user_regs_struct regs;
		      ptrace(PTRACE_GETREGS, c.pid, nullptr, &regs);
		      regs.rdi = 7;
		      ptrace(PTRACE_SETREGS, c.pid, nullptr, &regs);
	      }
          }},
     line("child failed"),
     1},

    // A child the probe did not create is not the one it judges.
    {"inherited_child_failed", {.setup = [] { inherit_ended_child(3); }}, "", 0, 1},
    {"inherited_child_succeeded_own_killed",
     {.setup =
          [] {
	          inherit_ended_child(0);
	          probe::install_seccomp({kill_at_exit_0});
          }},
     line("child failed"),
     1,
     1},

    // The program name in the diagnostic.
    {"name_without_folders",
     {.setup = ignore_sigchld, .argv = {"/usr/local/libexec/health/probe-name", "x"}},
     "probe-name: wait failed: " + echild + "\n",
     1},
    {"name_as_given", {.setup = ignore_sigchld, .argv = {"plain-name"}}, "plain-name: wait failed: " + echild + "\n", 1},
    {"no_argv", {.setup = ignore_sigchld, .argv = {}}, ": wait failed: " + echild + "\n", 1},

    // A diagnostic that cannot be written is lost; the status still says it.
    {"stderr_closed", {.setup = [] { ignore_sigchld(), close(2); }}, "", 1},
    {"stderr_full", {.setup = [] { ignore_sigchld(), stderr_to("/dev/full", O_WRONLY); }}, "", 1},
    {"stderr_read_only", {.setup = [] { ignore_sigchld(), stderr_to("/dev/null", O_RDONLY); }}, "", 1},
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
	if (o.setup_problem.rfind("skip: ", 0) == 0) {
		GTEST_SKIP() << o.setup_problem.substr(6);
	}
	ASSERT_EQ(o.setup_problem, "");
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, c.err);
	EXPECT_TRUE(WIFEXITED(o.status)) << "wait status " << o.status;
	EXPECT_EQ(WEXITSTATUS(o.status), c.exit_status);
	EXPECT_EQ(o.leftovers, c.leftovers) << "processes left behind";
}

INSTANTIATE_TEST_SUITE_P(Probe, Conditions, testing::ValuesIn(cases),
			 [](auto const &info) { return std::string(info.param.name); });

// One byte over a unix socket, carrying one file descriptor.
struct FdMessage {
	char byte = 0;
	iovec iov = {&byte, 1};
	alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
	msghdr msg = {};
	FdMessage()
	{
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = control;
		msg.msg_controllen = sizeof control;
	}
};

bool send_fd(int socket, int fd)
{
	FdMessage m;
	cmsghdr *cm = CMSG_FIRSTHDR(&m.msg);
	cm->cmsg_level = SOL_SOCKET;
	cm->cmsg_type = SCM_RIGHTS;
	cm->cmsg_len = CMSG_LEN(sizeof(int));
	std::memcpy(CMSG_DATA(cm), &fd, sizeof(int));
	return sendmsg(socket, &m.msg, 0) == 1;
}

int receive_fd(int socket)
{
	FdMessage m;
	cmsghdr *cm;
	int fd = -1;
	if (recvmsg(socket, &m.msg, MSG_CMSG_CLOEXEC) == 1 && (cm = CMSG_FIRSTHDR(&m.msg)) &&
	    cm->cmsg_type == SCM_RIGHTS)
		std::memcpy(&fd, CMSG_DATA(cm), sizeof(int));
	return fd;
}

// The state letter of /proc/PID/stat: R, S, T (stopped), Z and so on.
char state_of(pid_t pid)
{
	std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), {});
	auto paren = text.rfind(')');
	return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

// Holds the probe's child at its exit_group(0) through a seccomp listener,
// stops it there, and checks that the probe is still waiting; then lets the
// child continue and exit. The probe must not judge the stop, only the exit.
TEST(StoppedChild, ParentWaitsUntilItExits)
{
	int channel[2];
	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel), 0);
	bool child_stopped = false, probe_waited = false;

	probe::Condition c = {
	    .setup =
		[&] {
			int listener = probe::install_seccomp(
			    {{SYS_exit_group, SECCOMP_RET_USER_NOTIF, 0}}, SECCOMP_FILTER_FLAG_NEW_LISTENER);
			need(send_fd(channel[1], listener), "sendmsg");
			close(listener);
		},
	    .meanwhile =
		[&](pid_t probe_pid) {
			close(channel[1]);
			int listener = receive_fd(channel[0]);
			if (listener == -1)
				return; // the setup failed and says why
			// Closing the listener, however this ends, releases whatever
			// still waits on it.
			std::unique_ptr<int, void (*)(int *)> closer(&listener, [](int *fd) { close(*fd); });

			seccomp_notif held = {};
			ASSERT_EQ(ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &held), 0);
			pid_t child = pid_t(held.pid);
			ASSERT_NE(child, probe_pid) << "the probe ended before its child";
			ASSERT_EQ(kill(child, SIGSTOP), 0);
			while (state_of(child) != 'T')
				sched_yield();
			child_stopped = true;
			siginfo_t info = {};
			ASSERT_EQ(waitid(P_PID, probe_pid, &info, WEXITED | WNOHANG | WNOWAIT), 0);
			probe_waited = info.si_pid == 0;
			ASSERT_EQ(kill(child, SIGCONT), 0);

			// Let every exit_group(0) through, the child's restarted one
			// and the probe's own, until the probe has ended.
			int ended = int(syscall(SYS_pidfd_open, probe_pid, 0));
			ASSERT_NE(ended, -1);
			for (;;) {
				pollfd fds[] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
				ASSERT_GT(poll(fds, 2, -1), 0);
				if (fds[1].revents)
					break;
				seccomp_notif n = {};
				if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &n) != 0)
					continue; // withdrawn before we took it
				seccomp_notif_resp go = {};
				go.id = n.id;
				go.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
				ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &go);
			}
			close(ended);
		},
	};
	probe::Outcome o = probe::run(c);
	close(channel[0]);
	ASSERT_EQ(o.setup_problem, "");
	EXPECT_TRUE(child_stopped);
	EXPECT_TRUE(probe_waited) << "the probe ended while its child was stopped";
	EXPECT_EQ(o.out, "");
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << "wait status " << o.status;
	EXPECT_EQ(o.leftovers, 0);
}

} // namespace
