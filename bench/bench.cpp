// Whole-process cost of the probe against references run in the same rounds:
// the floor (the same system calls with no C library), a static C program that
// only returns 0 (the C library's start-up), and the shell's way of asking.
//
// usage: forkcheck-bench PROBE FLOOR RETURN0 [ROUNDS]
//
// Each round runs every subject once, in an order that rotates from round to
// round, so that whatever the machine is doing falls on all of them alike.
// Only the ratios mean anything on a shared machine.
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

struct Subject {
	std::string label;
	std::vector<std::string> argv;
	std::vector<double> micros = {};
	std::vector<long> faults = {};
	long peak_kib = 0;
};

double now_us()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

std::vector<char *> c_argv(Subject &s)
{
	std::vector<char *> argv;
	for (auto &a : s.argv)
		argv.push_back(a.data());
	argv.push_back(nullptr);
	return argv;
}

void run_once(Subject &s, bool record)
{
	auto argv = c_argv(s);

	double start = now_us();
	pid_t pid;
	int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
	if (e != 0) {
		fprintf(stderr, "forkcheck-bench: %s: %s\n", argv[0], strerror(e));
		exit(2);
	}
	int status;
	rusage ru;
	if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "forkcheck-bench: %s did not succeed (status %#x)\n", argv[0], status);
		exit(2);
	}
	double took = now_us() - start;
	if (record) {
		s.micros.push_back(took);
		s.faults.push_back(ru.ru_minflt + ru.ru_majflt);
	}
}

// The resident high-water mark of the subject's own image, read just before it
// ends. The rusage maximum would not do: it keeps the spawner's, from before
// the exec.
long peak_kib(Subject &s)
{
	auto argv = c_argv(s);
	pid_t pid = fork();
	if (pid == 0) {
		ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	int status;
	waitpid(pid, &status, 0); // stopped at the exec
	ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
	ptrace(PTRACE_CONT, pid, nullptr, nullptr);
	long kib = 0;
	while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
		if (status >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
			FILE *f = fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
			char line[256];
			while (f && fgets(line, sizeof line, f))
				sscanf(line, "VmHWM: %ld", &kib);
			if (f)
				fclose(f);
		}
		int sig = WSTOPSIG(status);
		ptrace(PTRACE_CONT, pid, nullptr, sig == SIGTRAP ? 0 : sig);
	}
	return kib;
}

template <typename T> T median(std::vector<T> v)
{
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
	if (argc < 4) {
		fprintf(stderr, "usage: forkcheck-bench PROBE FLOOR RETURN0 [ROUNDS]\n");
		return 2;
	}
	int rounds = argc > 4 ? atoi(argv[4]) : 3000;
	const char *dash = "/bin/dash";
	std::vector<Subject> subjects = {
	    {"floor (clone, wait4, exit_group)", {argv[2]}},
	    {"forkcheck", {argv[1]}},
	    {"static C, return 0", {argv[3]}},
	    {"dash -c '(exit 0)'", {dash, "-c", "(exit 0)"}},
	};
	if (access(dash, X_OK) != 0) {
		fprintf(stderr, "forkcheck-bench: no %s, so no shell row\n", dash);
		subjects.pop_back();
	}

	int warmup = std::max(rounds / 10, 1);
	for (int r = -warmup; r < rounds; r++)
		for (size_t i = 0; i < subjects.size(); i++) {
			size_t rotated = (i + size_t(r + warmup)) % subjects.size();
			run_once(subjects[rotated], r >= 0);
		}

	for (auto &s : subjects)
		s.peak_kib = peak_kib(s);

	double floor_us = median(subjects[0].micros);
	double probe_us = median(subjects[1].micros);
	printf("%d interleaved rounds, median whole-process time a run\n\n", rounds);
	printf("| %-34s | %9s | %8s | %11s | %9s |\n", "subject", "time (us)", "x floor",
	       "page faults", "peak KiB");
	printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
	       std::string(10, '-').c_str(), std::string(13, '-').c_str(), std::string(11, '-').c_str());
	for (auto &s : subjects)
		printf("| %-34s | %9.1f | %8.2f | %11ld | %9ld |\n", s.label.c_str(), median(s.micros),
		       median(s.micros) / floor_us, median(s.faults), s.peak_kib);
	if (subjects.size() > 3)
		printf("\nforkcheck / dash: %.2f\n", probe_us / median(subjects[3].micros));
	return 0;
}
