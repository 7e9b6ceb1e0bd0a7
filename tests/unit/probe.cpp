#include "probe.h"

#include "argv.h"
#include "machine.h"

#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <poll.h>
#include <sched.h>
#include <setjmp.h>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

extern char **environ;

namespace probe {

const char *given_or(const char *variable, const char *otherwise)
{
	const char *given = getenv(variable);
	return given && *given ? given : otherwise;
}

const char *path()
{
	static const char *const chosen = given_or("FORKCHECK_PROBE", FORKCHECK_PATH);
	return chosen;
}

std::string line_start()
{
	std::string p = path();
	return p.substr(p.rfind('/') + 1) + ": ";
}

std::string exec_path = path();

namespace {

int report_fd = -1; // in the child: the pipe on which a setup tells its problem

// Everything from the descriptor's offset to its end; a memfd is read from its
// start, where the probe's writes began.
std::string drain(int fd)
{
	lseek(fd, 0, SEEK_SET); // fails, harmlessly, on a pipe
	std::string s;
	char buf[4096];
	ssize_t n;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	return s;
}

} // namespace

[[noreturn]] void setup_failed(const char *what)
{
	dprintf(report_fd, "%s: %s", what, strerror(errno));
	_exit(127);
}

[[noreturn]] void setup_skipped(const char *why)
{
	dprintf(report_fd, "skip: %s", why);
	_exit(127);
}

namespace {

// What /proc/self/mountinfo says of this process's mounts: whether it
// could be read, the type of the mount at / ("" where there is none: the
// root is a folder of another mount, as in a chroot), and whether any mount
// is shared with another namespace.
struct Mounts {
	bool read = false;
	std::string root_type;
	bool any_shared = false;
};

Mounts mounts_here()
{
	Mounts m;
	std::ifstream mounts("/proc/self/mountinfo");
	std::string row;
	while (std::getline(mounts, row)) {
		m.read = true;
		std::istringstream f(row);
		std::string field, point, type;
		for (int i = 0; i < 5; i++)
			f >> point;
		// The optional fields, up to "-", say how the mount propagates.
		while (f >> field && field != "-")
			m.any_shared = m.any_shared || field.rfind("shared:", 0) == 0;
		f >> type;
		if (point == "/")
			m.root_type = type; // the last mount there is the one seen
	}
	return m;
}

} // namespace

std::string copy_for_any_user()
{
	if (geteuid() != 0)
		return path();
	// Read before the mount, which may hide the folder it is in.
	int in = open(path(), O_RDONLY | O_CLOEXEC);
	need(in != -1, path());
	if (unshare(CLONE_NEWNS) != 0)
		setup_skipped(("the kernel refuses a mount namespace here: " + std::string(strerror(errno))).c_str());
	if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
		std::string const why = strerror(errno);
		Mounts const m = mounts_here();
		std::string const found =
		    !m.read		   ? "and /proc/self/mountinfo cannot be read"
		    : m.root_type.empty() ? "/proc/self/mountinfo lists no mount at /: the root is a folder of another "
					    "mount, as in a chroot"
					  : "/proc/self/mountinfo lists a mount of type " + m.root_type + " at /";
		// Where no mount is shared with another namespace (gVisor shares
		// none, and will not change that), the mount below stays this
		// process's as it is.
		if (!m.read || m.any_shared || m.root_type.empty())
			setup_skipped(("the kernel refuses to make / private here (" + found + "): " + why).c_str());
	}
	// /tmp only as a place to mount on: the mount hides what is there, and
	// only from this process.
	if (mount("forkcheck-copy", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
		setup_skipped(("the kernel refuses a tmpfs on /tmp here: " + std::string(strerror(errno))).c_str());
	std::string copy = "/tmp/forkcheck";
	int out = open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
	need(out != -1, "the copy of the probe");
	std::string bytes = drain(in);
	need(write(out, bytes.data(), bytes.size()) == ssize_t(bytes.size()), "the copy of the probe");
	close(in);
	close(out);
	return copy;
}

void become_other_user()
{
	if (geteuid() != 0)
		return;
	// Far above the ids that systems hand out, and different for each run.
	uid_t uid = 0x7ff00000 + getpid() % 0x10000;
	if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)
		setup_skipped("cannot switch to an unprivileged user id here");
}

void need_seccomp_flags(unsigned flags)
{
	// The kernel checks the flags before it reads the program: with none
	// given, flags it knows get EFAULT (or another refusal, which the
	// install then reports), and one it does not, EINVAL. Each flag is
	// asked for with those it needs (a killable wait needs a listener), the
	// older first, so that the skip names the first missing.
	unsigned asked = 0;
	for (unsigned flag : {unsigned(SECCOMP_FILTER_FLAG_NEW_LISTENER), unsigned(SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV)}) {
		if (!(flags & flag))
			continue;
		asked |= flag;
		if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, asked, nullptr) != -1 || errno != EINVAL)
			continue;
		if (flag == SECCOMP_FILTER_FLAG_NEW_LISTENER)
			setup_skipped("the kernel has no seccomp user notification here, by which the test holds or "
				      "answers the probe's calls (SECCOMP_FILTER_FLAG_NEW_LISTENER, Linux 5.0)");
		setup_skipped("the kernel cannot keep a stop pending while a supervisor holds a call "
			      "(SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV, Linux 5.19)");
	}
}

int install_seccomp(std::vector<Rule> const &rules, unsigned flags, uint32_t otherwise)
{
	std::vector<sock_filter> f = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, MACHINE_AUDIT_ARCH, 1, 0),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
	};
	for (Rule const &r : rules) {
		f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
		if (r.arg0 < 0) {
			f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(r.nr), 0, 1));
		} else {
			f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(r.nr), 0, 3));
			f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, MACHINE_ARG_LOW_HALF(0)));
			f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(r.arg0), 0, 1));
		}
		f.push_back(BPF_STMT(BPF_RET | BPF_K, r.action));
	}
	f.push_back(BPF_STMT(BPF_RET | BPF_K, otherwise));
	sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
	need(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0, "no_new_privs");
	need_seccomp_flags(flags);
	int fd = int(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &prog));
	need(fd != -1, "seccomp");
	return fd;
}

namespace {

bool reaper = false;

// Mount points of cgroup v1's pids hierarchy and of cgroup v2, and this
// process's path in each.
struct Cgroups {
	std::string v1, v1_path, v2, v2_path;
};

Cgroups cgroups()
{
	Cgroups g;
	std::ifstream mounts("/proc/self/mountinfo");
	std::string row;
	while (std::getline(mounts, row)) {
		std::istringstream f(row);
		std::string field, point, type, options;
		for (int i = 0; i < 5; i++)
			f >> point;
		while (f >> field && field != "-")
			;
		f >> type >> field >> options;
		if (type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos)
			g.v1 = point;
		else if (type == "cgroup2")
			g.v2 = point;
	}
	std::ifstream own("/proc/self/cgroup");
	while (std::getline(own, row)) {
		if (auto at = row.find(":pids:"); at != std::string::npos)
			g.v1_path = row.substr(at + 6);
		else if (row.rfind("0::", 0) == 0)
			g.v2_path = row.substr(3);
	}
	return g;
}

std::string first_line(std::string const &file)
{
	std::ifstream in(file);
	std::string line;
	std::getline(in, line);
	return line;
}

bool has_pids(std::string const &controllers)
{
	return (" " + controllers + " ").find(" pids ") != std::string::npos;
}

// The folder of this process's cgroup in the pids controller: in cgroup
// v1's pids hierarchy, or in cgroup v2 where the controller is enabled
// there; "" where there is none.
std::string own_pids_cgroup(Cgroups const &g)
{
	if (!g.v1.empty() && !g.v1_path.empty())
		return g.v1 + (g.v1_path == "/" ? "" : g.v1_path);
	if (g.v2.empty() || g.v2_path.empty())
		return "";
	std::string dir = g.v2 + (g.v2_path == "/" ? "" : g.v2_path);
	if (access((dir + "/pids.max").c_str(), F_OK) == 0)
		return dir;
	// The root cgroup has no pids files of its own.
	if (g.v2_path == "/" && has_pids(first_line(g.v2 + "/cgroup.controllers")))
		return dir;
	return "";
}

} // namespace

std::string pids_cgroup_for_test(pid_t test)
{
	Cgroups g = cgroups();
	std::string own = own_pids_cgroup(g), name = "/forkcheck-test-" + std::to_string(test);
	if (own.empty())
		return "";
	if (!g.v1.empty() && own.rfind(g.v1, 0) == 0)
		return own + name; // v1: a cgroup below one with processes is allowed
	// v2: a cgroup that holds processes, this one, can have no controller
	// enabled below it; beside it, below its parent, the controller is on.
	if (own == g.v2)
		return has_pids(first_line(own + "/cgroup.subtree_control")) ? own + name : "";
	return own.substr(0, own.rfind('/')) + name;
}

long process_headroom(std::string *what)
{
	long left = LONG_MAX;
	*what = "nothing";
	// This cgroup and each above it, up to the hierarchy's root.
	Cgroups g = cgroups();
	std::string dir = own_pids_cgroup(g);
	std::string top = !g.v1.empty() && dir.rfind(g.v1, 0) == 0 ? g.v1 : g.v2;
	for (; !dir.empty() && dir.size() > top.size(); dir = dir.substr(0, dir.rfind('/'))) {
		std::string max = first_line(dir + "/pids.max"), current = first_line(dir + "/pids.current");
		if (max.empty() || max == "max" || current.empty())
			continue;
		if (long l = std::stol(max) - std::stol(current); l < left)
			left = l, *what = dir + "/pids.max " + max + " (" + current + " in use)";
	}
	rlimit nproc;
	if (geteuid() != 0 && getrlimit(RLIMIT_NPROC, &nproc) == 0 && nproc.rlim_cur != RLIM_INFINITY) {
		// The limit counts every task of the real user id.
		long tasks = 0;
		if (DIR *proc = opendir("/proc")) {
			while (dirent *e = readdir(proc)) {
				if (!isdigit((unsigned char)e->d_name[0]))
					continue; // self and thread-self are processes counted already
				std::ifstream status(std::string("/proc/") + e->d_name + "/status");
				std::string line;
				uid_t uid = uid_t(-1);
				long threads = 0;
				while (std::getline(status, line))
					if (line.rfind("Uid:", 0) == 0)
						uid = uid_t(std::stoul(line.substr(4)));
					else if (line.rfind("Threads:", 0) == 0)
						threads = std::stol(line.substr(8));
				if (uid == getuid())
					tasks += threads;
			}
			closedir(proc);
		}
		if (long l = long(nproc.rlim_cur) - tasks; l < left)
			left = l, *what = "RLIMIT_NPROC " + std::to_string(nproc.rlim_cur) + " (" + std::to_string(tasks) +
					  " in use by this user)";
	}
	return left;
}

bool become_subreaper()
{
	return reaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

void need_subreaper()
{
	if (!reaper)
		throw std::runtime_error("this process is not the reaper of what a probe leaves behind "
					 "(PR_SET_CHILD_SUBREAPER was refused), so nothing left behind could be counted");
}

namespace {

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

// In the child: a listener for the calls that the test answers or holds,
// handed to the test.
unsigned listener_flags(bool stops)
{
	unsigned flags = SECCOMP_FILTER_FLAG_NEW_LISTENER;
	if (stops) {
		// Once the supervisor has taken a call, only a fatal signal
		// interrupts its wait: a stop stays pending for the answer.
		flags |= SECCOMP_FILTER_FLAG_WAIT_KILLABLE_RECV;
	}
	return flags;
}

void hand_over_listener(int channel, std::vector<long> const &nrs, int64_t arg0, bool stops = false)
{
	std::vector<Rule> rules;
	for (long nr : nrs)
		rules.push_back({nr, SECCOMP_RET_USER_NOTIF, arg0});
	int listener = install_seccomp(rules, listener_flags(stops));
	need(send_fd(channel, listener), "sendmsg");
	close(listener);
}

using Clock = std::chrono::steady_clock;

// Milliseconds from now to the deadline, for poll: at least 0.
int ms_until(Clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
	return int(std::max<long>(left.count(), 0));
}

// Whether the descriptor becomes readable before the deadline.
bool readable(int fd, Clock::time_point deadline)
{
	pollfd p = {fd, POLLIN, 0};
	int n;
	while ((n = poll(&p, 1, ms_until(deadline))) < 0 && errno == EINTR)
		;
	return n > 0;
}

// In the test: the listener the setup hands over, or -1 when the setup
// failed (it says why) or did not hand it over in time.
int take_listener(int channel, Clock::time_point deadline)
{
	if (!readable(channel, deadline)) {
		ADD_FAILURE() << "waited " << time_limit.count() << " s for the setup to hand over its listener";
		return -1;
	}
	return receive_fd(channel);
}

pid_t to_continue = 0; // set by stop_before_answering, for serve

// In the test: why the fixture itself cannot go on with a run, where the
// kernel lacks what it needs to follow or answer the probe; run() reports
// it as a setup's skip.
std::string fixture_skip;

// Answers each notification until the probe has ended or the time is up,
// which run() reports. Taking or answering a call fails if a signal made
// the caller withdraw it; it comes again.
void serve(int listener, pid_t probe, Clock::time_point deadline,
	   std::function<seccomp_notif_resp(seccomp_notif const &)> const &answer)
{
	int ended = int(syscall(SYS_pidfd_open, probe, 0));
	if (ended == -1) {
		if (errno == ENOSYS)
			fixture_skip = "the kernel has no pidfd_open here, by which the supervisor sees the probe end "
				       "(Linux 5.3)";
		else
			ADD_FAILURE() << "pidfd_open: " << strerror(errno);
	}
	while (ended != -1) {
		pollfd fds[] = {{listener, POLLIN, 0}, {ended, POLLIN, 0}};
		int n = poll(fds, 2, ms_until(deadline));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			ADD_FAILURE() << "poll: " << strerror(errno);
		if (n <= 0 || fds[1].revents)
			break;
		seccomp_notif next = {};
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &next) != 0) {
			if (errno == ENOENT || errno == EINTR)
				continue;
			ADD_FAILURE() << "SECCOMP_IOCTL_NOTIF_RECV: " << strerror(errno);
			break;
		}
		to_continue = 0;
		seccomp_notif_resp resp = answer(next);
		bool const sent = ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp) == 0 || errno == ENOENT;
		if (!sent)
			ADD_FAILURE() << "SECCOMP_IOCTL_NOTIF_SEND: " << strerror(errno);
		if (to_continue) {
			EXPECT_TRUE(reaches_state(to_continue, 'T'));
			kill(to_continue, SIGCONT);
		}
		if (!sent)
			break;
	}
	if (ended != -1)
		close(ended);
	// Closing the listener releases whatever still waits on it.
	close(listener);
}

seccomp_notif_resp let_through(seccomp_notif const &n)
{
	seccomp_notif_resp go = {};
	go.id = n.id;
	go.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
	return go;
}

// In the test: takes the first held exit_group(0), which must be the child's,
// runs the hook, then lets every exit_group(0) through, the child's and the
// probe's own, until the probe has ended.
void while_held(Condition const &c, pid_t probe, int channel, Clock::time_point deadline)
{
	int listener = take_listener(channel, deadline);
	if (listener == -1)
		return;
	seccomp_notif held = {};
	if (!readable(listener, deadline)) {
		ADD_FAILURE() << "waited " << time_limit.count() << " s for the probe's child to reach exit_group(0)";
	} else if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &held) != 0) {
		ADD_FAILURE() << "SECCOMP_IOCTL_NOTIF_RECV: " << strerror(errno);
	} else {
		pid_t child = pid_t(held.pid);
		if (child == probe)
			ADD_FAILURE_AT(__FILE__, __LINE__) << "the probe ended before its child";
		else
			c.while_child_held(probe, child);
		// A stop withdraws the held call (which then comes again): that
		// is no failure.
		seccomp_notif_resp go = let_through(held);
		if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &go) != 0 && errno != ENOENT)
			ADD_FAILURE() << "SECCOMP_IOCTL_NOTIF_SEND: " << strerror(errno);
	}
	serve(listener, probe, deadline, let_through);
}

void forget_restart_request()
{
	// A call interrupted by a signal leaves a restart request behind, which
	// fork and exec keep; returning from a signal handler clears it. Every
	// probe then starts with none, whatever the test process did before.
	struct sigaction nothing = {}, old;
	nothing.sa_handler = [](int) {};
	sigaction(SIGUSR1, &nothing, &old);
	raise(SIGUSR1);
	sigaction(SIGUSR1, &old, nullptr);
}

[[noreturn]] void start_probe(Condition const &c, int out, int err, int channel)
{
	// Built before the setup, which may leave too little memory to build them.
	auto argv = c_strings(c.argv);
	auto envp = c.env ? c_strings(*c.env) : std::vector<char *>{};
	// Start from the defaults, whatever the test runner was started with.
	sigset_t none;
	sigemptyset(&none);
	sigprocmask(SIG_SETMASK, &none, nullptr);
	for (int s = 1; s < NSIG; s++)
		signal(s, SIG_DFL);
	// Children killed on purpose should not leave core files behind.
	rlimit no_core = {0, 0};
	setrlimit(RLIMIT_CORE, &no_core);
	// A group of its own, so that a probe that does not end can be ended
	// together with whatever it started.
	setpgid(0, 0);
	need(dup2(out, 1) == 1 && dup2(err, 2) == 2, "dup2");
	if (c.traced) {
		need(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0, "PTRACE_TRACEME");
		kill(getpid(), SIGSTOP);
	}
	forget_restart_request();
	// Whether the kernel can hand the test a listener at all, before a
	// setup that may take a while, so that a run without one skips for that.
	if (c.while_child_held)
		need_seccomp_flags(listener_flags(false));
	else if (c.supervisor.answer)
		need_seccomp_flags(listener_flags(c.supervisor.stops));
	// The setup first, so that the calls it makes are its own, not the
	// probe's, to the test that holds or answers them.
	if (c.setup)
		c.setup();
	if (c.while_child_held)
		hand_over_listener(channel, {SYS_exit_group}, 0);
	else if (c.supervisor.answer)
		hand_over_listener(channel, c.supervisor.nrs, -1, c.supervisor.stops);
	execve(exec_path.c_str(), argv.data(), c.env ? envp.data() : environ);
	// Linux ends a process whose new image does not fit its limits, past the
	// point where exec can still fail; a kernel that checks first (gVisor)
	// refuses the exec, and the probe never runs under the condition.
	if (errno == ENOMEM)
		setup_skipped("the kernel refuses to execute the probe under this condition, so it never runs under "
			      "it (execve: Cannot allocate memory)");
	setup_failed("execve");
}

// Ends the probe and everything in its group, then reaps what is our own
// until nothing is left or a second time limit is up.
void end_now(Outcome &o)
{
	kill(-o.pid, SIGKILL);
	kill(o.pid, SIGKILL);
	auto deadline = Clock::now() + time_limit;
	int st;
	pid_t p;
	while ((p = waitpid_until(deadline, -1, &st, __WALL)) > 0)
		if (p == o.pid && !WIFSTOPPED(st))
			o.status = st;
	if (p == 0)
		ADD_FAILURE() << "processes of the probe's were still there " << time_limit.count()
			      << " s after it was ended";
}

// Past the time limit: ends the probe, and fails the test.
void end_overdue(Outcome &o, const char *waiting_for)
{
	ADD_FAILURE() << "the probe had not " << waiting_for << " after " << time_limit.count()
		      << " s; it was ended";
	end_now(o);
}

// The tracer cannot go on: ends the probe, and skips the run where the
// kernel lacks what the tracer needs, or fails the test.
void stop_tracing(Outcome &o, std::string const &problem, bool lacking)
{
	if (lacking)
		fixture_skip = problem;
	else
		ADD_FAILURE() << problem;
	end_now(o);
}

// Follows the probe and its child through every system call stop.
void trace(Condition const &c, Outcome &o, Clock::time_point deadline)
{
	int st;
	if (waitpid_until(deadline, o.pid, &st, 0) != o.pid || !WIFSTOPPED(st)) {
		end_overdue(o, "stopped for its tracer");
		return;
	}
	if (ptrace(PTRACE_SETOPTIONS, o.pid, nullptr,
		   PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACECLONE |
		       PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL) != 0) {
		bool const unknown = errno == EINVAL;
		stop_tracing(o,
			     std::string(unknown ? "the kernel does not know one of the tracer's options here "
						   "(PTRACE_O_EXITKILL, the newest, is Linux 3.8): "
						 : "PTRACE_SETOPTIONS: ") +
				 strerror(errno),
			     unknown);
		return;
	}

	std::set<pid_t> known = {o.pid}, ended;
	bool execed = false;
	pid_t p;
	// On to the tracee's next system call's stop, passing the signal on.
	auto const go_on = [&o](pid_t stopped, int deliver) {
		if (ptrace(PTRACE_SYSCALL, stopped, nullptr, deliver) == 0)
			return true;
		stop_tracing(o, "PTRACE_SYSCALL: " + std::string(strerror(errno)), false);
		return false;
	};
	if (!go_on(o.pid, 0))
		return;
	while ((p = waitpid_until(deadline, -1, &st, __WALL)) > 0) {
		if (!WIFSTOPPED(st)) {
			// A tracee's end is told to its tracer first; told again, it
			// was handed to us unreaped.
			if (p == o.pid)
				o.status = st;
			else if (!known.count(p) || !ended.insert(p).second)
				o.leftovers++;
			continue;
		}
		int sig = WSTOPSIG(st), deliver = 0;
		if (sig == (SIGTRAP | 0x80)) {
			__ptrace_syscall_info info = {};
			long const size = ptrace(PTRACE_GET_SYSCALL_INFO, p, sizeof info, &info);
			if (size == -1) {
				// EIO: a request the kernel does not know.
				bool const unknown = errno == EIO;
				stop_tracing(o,
					     std::string(unknown ? "the kernel does not know PTRACE_GET_SYSCALL_INFO "
								   "here, by which the tracer reads each system call "
								   "(Linux 5.3): "
								 : "PTRACE_GET_SYSCALL_INFO: ") +
						 strerror(errno),
					     unknown);
				return;
			}
			size_t const told =
			    info.op == PTRACE_SYSCALL_INFO_ENTRY  ? offsetof(__ptrace_syscall_info, entry.args) + sizeof info.entry.args
			    : info.op == PTRACE_SYSCALL_INFO_EXIT ? offsetof(__ptrace_syscall_info, exit.is_error) + sizeof info.exit.is_error
								  : 0;
			if (told == 0 || size_t(size) < told) {
				stop_tracing(o,
					     "PTRACE_GET_SYSCALL_INFO at a system call's stop told neither its entry nor its "
					     "exit: op " + std::to_string(info.op) + " in " + std::to_string(size) + " bytes",
					     false);
				return;
			}
			if (info.op == PTRACE_SYSCALL_INFO_ENTRY && execed) {
				Call call = {p, info.entry.nr, {}, 0, false};
				std::memcpy(call.args, info.entry.args, sizeof call.args);
				o.calls.push_back(call);
				if (c.on_entry)
					c.on_entry(call, o.pid);
			} else if (info.op == PTRACE_SYSCALL_INFO_EXIT) {
				for (auto i = o.calls.rbegin(); i != o.calls.rend(); ++i)
					if (i->pid == p) {
						if (!i->returned)
							i->ret = info.exit.rval, i->returned = true;
						break;
					}
			}
		} else if (st >> 16) {
			if (st >> 16 == PTRACE_EVENT_EXEC && p == o.pid)
				execed = true;
		} else if (sig == SIGSTOP && !known.count(p)) {
			// A new child's first stop under the tracer: not a signal to
			// pass on. It has run nothing of its own yet.
			if (c.on_new_process)
				c.on_new_process(p, o.calls);
		} else {
			deliver = sig;
		}
		known.insert(p);
		if (!go_on(p, deliver))
			return;
	}
	if (p == 0)
		end_overdue(o, "ended");
}

} // namespace

Outcome run(Condition const &c)
{
	need_subreaper();
	auto deadline = Clock::now() + time_limit;
	Outcome o;
	fixture_skip.clear();
	int out = memfd_create("stdout", MFD_CLOEXEC);
	int err = memfd_create("stderr", MFD_CLOEXEC);
	int report[2];
	if (out == -1 || err == -1 || pipe2(report, O_CLOEXEC) != 0)
		throw std::runtime_error("fixture descriptors");

	int channel[2] = {-1, -1};
	if ((c.while_child_held || c.supervisor.answer) && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
		throw std::runtime_error("socketpair");

	// A clone that asks for nothing new is a fork. Its flags come first, or
	// second, after the stack (s390x); a stack of 0 is the parent's own.
	long flags = long(c.namespaces | SIGCHLD);
	o.pid = pid_t(FORKCHECK_CLONE_FLAGS_ARG == 0 ? syscall(SYS_clone, flags, 0L, 0L, 0L, 0L)
						     : syscall(SYS_clone, 0L, flags, 0L, 0L, 0L));
	if (o.pid == -1) {
		if (!c.namespaces)
			throw std::runtime_error("fork");
		// Without a user namespace of its own, a new PID (or mount)
		// namespace needs CAP_SYS_ADMIN.
		if (errno == EPERM && !(c.namespaces & CLONE_NEWUSER) && geteuid() != 0)
			o.setup_problem = "skip: not root: a new PID namespace without a user namespace needs root";
		else
			o.setup_problem = std::string("skip: the kernel refuses the namespaces here: ") + strerror(errno);
	}
	if (o.pid == 0) {
		report_fd = report[1];
		start_probe(c, out, err, channel[1]);
	}
	close(report[1]);
	if (channel[1] != -1)
		close(channel[1]);
	if (o.pid == -1) {
		close(report[0]), close(out), close(err), close(channel[0]);
		return o;
	}

	if (c.traced) {
		trace(c, o, deadline);
	} else {
		if (c.while_child_held) {
			while_held(c, o.pid, channel[0], deadline);
		} else if (c.supervisor.answer) {
			int listener = take_listener(channel[0], deadline);
			if (listener != -1)
				serve(listener, o.pid, deadline, c.supervisor.answer);
		}
		if (waitpid_until(deadline, o.pid, &o.status, 0) != o.pid) {
			end_overdue(o, "ended");
		} else {
			// Anything else that ends now was handed to us by the probe.
			int st;
			pid_t p;
			while ((p = waitpid_until(deadline, -1, &st, __WALL)) > 0)
				o.leftovers++;
			if (p == 0)
				end_overdue(o, "left nothing running behind");
		}
	}
	o.setup_problem = drain(report[0]);
	if (o.setup_problem.empty() && !fixture_skip.empty())
		o.setup_problem = "skip: " + fixture_skip;
	o.out = drain(out);
	o.err = drain(err);
	close(report[0]);
	close(out);
	close(err);
	if (channel[0] != -1)
		close(channel[0]);
	return o;
}

void stop_before_answering(pid_t caller)
{
	ASSERT_EQ(kill(caller, SIGSTOP), 0) << strerror(errno);
	to_continue = caller;
}

pid_t inherit_ended_child(int status)
{
	pid_t pid = fork();
	need(pid != -1, "fork");
	if (pid == 0)
		_exit(status);
	siginfo_t info;
	need(waitid(P_PID, pid, &info, WEXITED | WNOWAIT) == 0, "waitid");
	return pid;
}

namespace {

sigjmp_buf out_of_the_call;

// Leaves this process a restart request: the call, interrupted by a signal
// whose handler never returns, once it waits. A helper, this process's
// child, sends the signal and then ends with status 0, as the child the
// probe inherits. Returns its id.
pid_t interrupted_for_good(long nr, std::function<void()> const &call)
{
	// The helper finds the call waiting in this file, which some kernels
	// lack (gVisor): without it, it would look for the call in vain.
	if (access("/proc/self/syscall", R_OK) != 0) {
		if (errno != ENOENT)
			setup_failed("/proc/self/syscall");
		setup_skipped("no /proc/PID/syscall here, by which a helper sees this process wait in the call it "
			      "interrupts to leave the probe a restart request");
	}
	struct sigaction jump = {};
	jump.sa_handler = [](int) { siglongjmp(out_of_the_call, 1); };
	need(sigaction(SIGUSR1, &jump, nullptr) == 0, "sigaction");
	pid_t helper = fork();
	need(helper != -1, "fork");
	if (helper == 0) {
		// /proc is the outer PID namespace's, where the tests' own may
		// give our parent another id than getppid().
		std::string const syscall_file = "/proc/" + std::to_string(parent_of(0)) + "/syscall";
		for (int tries = 0; tries < 10000; tries++) {
			std::ifstream in(syscall_file);
			long waiting_in = -1;
			if (in >> waiting_in && waiting_in == nr)
				_exit(kill(getppid(), SIGUSR1) == 0 ? 0 : 1);
			usleep(1000);
		}
		_exit(1);
	}
	if (sigsetjmp(out_of_the_call, 1) == 0) {
		call();
		need(false, "the call returned before it was interrupted");
	}
	signal(SIGUSR1, SIG_DFL);
	siginfo_t info = {};
	need(waitid(P_PID, helper, &info, WEXITED | WNOWAIT) == 0, "waitid");
	need(info.si_code == CLD_EXITED && info.si_status == 0, "the helper found no call to interrupt");
	return helper;
}

} // namespace

void leave_restart_request_returning_an_inherited_child()
{
#ifndef SYS_poll
	setup_skipped("this machine has ppoll but no poll, whose restart request is the one that "
		      "returns a count");
#else
	need(getpid() == 1, "not PID 1");
	// Where the probe's last writable segment ends.
	std::ifstream elf(exec_path, std::ios::binary);
	Elf64_Ehdr eh;
	need(bool(elf.read(reinterpret_cast<char *>(&eh), sizeof eh)), "the probe's ELF header");
	uintptr_t end = 0;
	for (int i = 0; i < eh.e_phnum; i++) {
		Elf64_Phdr ph;
		elf.seekg(std::streamoff(eh.e_phoff + i * sizeof ph));
		need(bool(elf.read(reinterpret_cast<char *>(&ph), sizeof ph)), "the probe's program headers");
		if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W))
			end = std::max<uintptr_t>(end, ph.p_vaddr + ph.p_memsz);
	}
	need(eh.e_type == ET_EXEC && end != 0, "a probe that is not position-independent");
	uintptr_t const page_size = uintptr_t(sysconf(_SC_PAGESIZE)), page = (end - 1) & ~(page_size - 1);
	auto *entries = reinterpret_cast<pollfd *>((end + 7) & ~uintptr_t(7));
	int const count = 2;
	if (reinterpret_cast<uintptr_t>(entries + count) > page + page_size)
		setup_skipped("the probe's last writable page has no room after its end for the poll's entries");
	// Here the same address must hold entries that make the poll wait.
	void *at = mmap(reinterpret_cast<void *>(page), page_size, PROT_READ | PROT_WRITE,
			MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
	if (at != reinterpret_cast<void *>(page))
		setup_skipped("the address of the probe's last writable page is taken in the tests' own "
			      "executable here");
	int never[2];
	need(pipe(never) == 0, "pipe");
	for (int i = 0; i < count; i++)
		entries[i] = {never[0], POLLIN, 0};
	pid_t helper = interrupted_for_good(SYS_poll, [&] { syscall(SYS_poll, entries, count, -1); });
	need(helper == count, "the helper's id is not the number of the poll's entries");
	close(never[0]), close(never[1]), close(0);
#endif
}

void leave_restart_request_sleeping()
{
	// A relative sleep, whose request keeps its end: the request sleeps
	// no longer than that, whenever the kernel runs it. (An interrupted
	// sleep until an absolute time leaves none: the call is simply rerun.)
	timespec const a_while = {5, 0};
	interrupted_for_good(SYS_clock_nanosleep,
			     [&] { syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &a_while, nullptr); });
}

void leave_restart_request_of_a_32_bit_call()
{
#ifndef __x86_64__
	setup_skipped("only x86-64 runs calls of two word sizes, whose restart requests keep theirs");
#else
	// A kernel that runs no 32-bit calls ends the caller of int 0x80 by
	// SIGSEGV: tried in a child of our own first.
	constexpr long getpid_32 = 20, nanosleep_32 = 162;
	pid_t tried = fork();
	need(tried != -1, "fork");
	if (tried == 0) {
		long id;
		asm volatile("int $0x80" : "=a"(id) : "a"(getpid_32) : "memory");
		_exit(id == getpid() ? 0 : 1);
	}
	int status;
	need(waitpid(tried, &status, 0) == tried, "waitpid");
	if (WIFSIGNALED(status))
		setup_skipped(("this kernel runs no 32-bit calls: int 0x80 ended a process by " +
			       std::string(strsignal(WTERMSIG(status))))
				  .c_str());
	need(WIFEXITED(status) && WEXITSTATUS(status) == 0, "int 0x80's getpid answered another id");
	// Its time where a 32-bit call can address it.
	void *low = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
	need(low != MAP_FAILED, "mmap");
	int32_t *const a_while = static_cast<int32_t *>(low);
	a_while[0] = 5, a_while[1] = 0;
	interrupted_for_good(nanosleep_32, [&] {
		long answer;
		asm volatile("int $0x80" : "=a"(answer) : "a"(nanosleep_32), "b"(a_while), "c"(0L) : "memory");
	});
#endif
}

std::array<uint64_t, 6> mmap_arguments(seccomp_notif const &n)
{
	std::array<uint64_t, 6> args;
	std::memcpy(args.data(), n.data.args, sizeof args);
#ifdef __s390x__
	iovec here = {args.data(), sizeof args}, there = {reinterpret_cast<void *>(n.data.args[0]), sizeof args};
	EXPECT_EQ(process_vm_readv(pid_t(n.pid), &here, 1, &there, 1, 0), ssize_t(sizeof args));
#endif
	return args;
}

std::vector<pid_t> children_of(pid_t pid)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
	std::vector<pid_t> found;
	for (pid_t child; in >> child;)
		found.push_back(child);
	return found;
}

namespace {

// The fields of /proc/PID/stat after the name in parentheses, which may hold
// spaces: the state first, then the parent's id. 0 is the calling process.
std::string stat_after_name(pid_t pid)
{
	std::ifstream stat("/proc/" + (pid ? std::to_string(pid) : "self") + "/stat");
	std::string text((std::istreambuf_iterator<char>(stat)), {});
	auto paren = text.rfind(')');
	return paren != std::string::npos && paren + 2 < text.size() ? text.substr(paren + 2) : "";
}

} // namespace

char state_of(pid_t pid)
{
	std::string const fields = stat_after_name(pid);
	return fields.empty() ? '?' : fields[0];
}

pid_t parent_of(pid_t pid)
{
	std::string const fields = stat_after_name(pid);
	return fields.size() > 2 ? pid_t(std::atol(fields.c_str() + 2)) : 0;
}

uint64_t stack_start_of(pid_t pid)
{
	// The fields after the name are the third of stat onwards.
	std::istringstream fields(stat_after_name(pid));
	std::string field;
	for (int i = 3; fields >> field; i++)
		if (i == 28)
			return std::strtoull(field.c_str(), nullptr, 10);
	return 0;
}

testing::AssertionResult reaches_state(pid_t pid, char state)
{
	auto deadline = Clock::now() + time_limit;
	char now;
	while ((now = state_of(pid)) != state) {
		if (Clock::now() > deadline)
			return testing::AssertionFailure() << "waited " << time_limit.count() << " s for process "
							   << pid << " to reach state " << state << "; it is in "
							   << now;
		sched_yield();
	}
	return testing::AssertionSuccess();
}

pid_t waitpid_until(Clock::time_point deadline, pid_t pid, int *status, int flags)
{
	sigset_t chld;
	sigemptyset(&chld);
	sigaddset(&chld, SIGCHLD);
	for (;;) {
		pid_t p = wait4(pid, status, flags | WNOHANG, nullptr);
		if (p != 0)
			return p;
		auto left = deadline - Clock::now();
		if (left <= Clock::duration::zero())
			return 0;
		// Any change of a child's state raises SIGCHLD, held since main.
		auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
		timespec t = {time_t(ns / 1000000000), long(ns % 1000000000)};
		sigtimedwait(&chld, nullptr, &t);
	}
}

} // namespace probe
