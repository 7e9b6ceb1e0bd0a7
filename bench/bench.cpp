// Where the time of a run of the probe goes, measured against references run
// in the same rounds:
//   exec alone    a program with no C library that only exits
//   floor         the probe's three system calls, with no C library
//   least libc    the C library's start-up, then those three calls made directly
//   return 0      the C library's start-up and exit, and nothing else
//   unlaid        the probe linked without layout.ld
//   dash          the shell's way of asking, dash -c '(exit 0)'
// Each round runs every subject once, in an order that rotates from round to
// round, so that whatever the machine is doing falls on all of them alike.
// Differences are taken round by round and their median reported: on a shared
// machine the difference of two medians is not stable, the median of the
// differences is.
//
// It also counts the CPUID instructions of one run by single-stepping it,
// times CPUID here, checks that layout.ld still lists every member a run
// touches, and draws the attribution as an SVG bar chart.
#include "layout.h"
#include "trace.h"

#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cpuid.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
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

// The median over rounds of a's time less b's in the same round.
template <typename T> T paired(std::vector<T> const &a, std::vector<T> const &b)
{
	std::vector<T> d;
	for (size_t i = 0; i < a.size(); i++)
		d.push_back(a[i] - b[i]);
	return median(d);
}

// What one CPUID costs here: the run's own sequence of leaves, replayed.
double cpuid_us(std::vector<std::pair<uint32_t, uint32_t>> const &leaves)
{
	if (leaves.empty())
		return 0;
	std::vector<double> each;
	for (int r = 0; r < 101; r++) {
		double start = now_us();
		for (auto [leaf, sub] : leaves) {
			unsigned a, b, c, d;
			__cpuid_count(leaf, sub, a, b, c, d);
			asm volatile("" : : "r"(a), "r"(b), "r"(c), "r"(d));
		}
		each.push_back((now_us() - start) / leaves.size());
	}
	return median(each);
}

std::string processor()
{
	std::ifstream in("/proc/cpuinfo");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("model name", 0) == 0)
			return line.substr(line.find(':') + 2);
	return "unknown processor";
}

struct Part {
	const char *label, *colour;
};
Part const parts[] = {
    {"exec", "#8da0cb"},
    {"CPU identification (CPUID)", "#e78ac3"},
    {"rest of start-up and exit", "#a6d854"},
    {"fork to reap", "#fc8d62"},
};

// Horizontal stacked bars, one a subject, parts in the order above.
std::string svg(std::vector<std::pair<std::string, std::vector<double>>> const &bars, std::string const &title,
		std::string const &subtitle)
{
	double widest = 0;
	for (auto const &[label, values] : bars) {
		double sum = 0;
		for (double v : values)
			sum += std::max(v, 0.0);
		widest = std::max(widest, sum);
	}
	int const left = 130, width = 600, bar = 34, gap = 18, top = 60;
	int height = top + int(bars.size()) * (bar + gap) + 70;
	std::ostringstream o;
	char buf[512];
	snprintf(buf, sizeof buf,
		 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" "
		 "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n"
		 "<text x=\"10\" y=\"22\" font-size=\"14\" font-weight=\"bold\">%s</text>\n"
		 "<text x=\"10\" y=\"40\">%s</text>\n",
		 left + width + 110, height, title.c_str(), subtitle.c_str());
	o << buf;
	int y = top;
	for (auto const &[label, values] : bars) {
		double sum = 0;
		snprintf(buf, sizeof buf, "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8,
			 y + bar / 2 + 4, label.c_str());
		o << buf;
		for (size_t i = 0; i < values.size(); i++) {
			double v = std::max(values[i], 0.0), x = left + sum / widest * width, w = v / widest * width;
			if (v > 0) {
				snprintf(buf, sizeof buf,
					 "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\">"
					 "<title>%s: %.0f us</title></rect>\n",
					 x, y, w, bar, parts[i].colour, parts[i].label, v);
				o << buf;
				if (w > 34) {
					snprintf(buf, sizeof buf,
						 "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%.0f</text>\n",
						 x + w / 2, y + bar / 2 + 4, v);
					o << buf;
				}
			}
			sum += v;
		}
		snprintf(buf, sizeof buf, "<text x=\"%.1f\" y=\"%d\">%.0f us</text>\n", left + sum / widest * width + 6,
			 y + bar / 2 + 4, sum);
		o << buf;
		y += bar + gap;
	}
	int x = left;
	for (auto const &p : parts) {
		snprintf(buf, sizeof buf,
			 "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/>"
			 "<text x=\"%d\" y=\"%d\">%s</text>\n",
			 x, y + 8, p.colour, x + 16, y + 18, p.label);
		o << buf;
		x += 24 + int(strlen(p.label)) * 7;
	}
	o << "</svg>\n";
	return o.str();
}

std::map<std::string, std::string> options(int argc, char **argv)
{
	std::map<std::string, std::string> o;
	for (int i = 1; i + 1 < argc; i += 2)
		o[argv[i]] = argv[i + 1];
	for (char const *need : {"--probe", "--exec-only", "--floor", "--least-libc", "--return0", "--unlaid"})
		if (!o.count(need)) {
			fprintf(stderr,
				"usage: forkcheck-bench --probe P --exec-only P --floor P --least-libc P --return0 P\n"
				"       --unlaid P [--link-map F --layout F] [--svg F] [--rounds N]\n");
			exit(2);
		}
	return o;
}

} // namespace

int main(int argc, char **argv)
{
	auto opt = options(argc, argv);
	int rounds = opt.count("--rounds") ? atoi(opt["--rounds"].c_str()) : 2000;
	const char *dash = "/bin/dash";
	enum { exec_only, floor_, least, return0, probe, unlaid, shell };
	std::vector<Subject> subjects = {
	    {"exec alone (no C library, exits)", {opt["--exec-only"]}},
	    {"floor (clone, wait4, exit_group)", {opt["--floor"]}},
	    {"least C library way (raw calls)", {opt["--least-libc"]}},
	    {"static C, return 0", {opt["--return0"]}},
	    {"forkcheck", {opt["--probe"]}},
	    {"forkcheck, default link layout", {opt["--unlaid"]}},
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

	auto us = [&](int s) { return median(subjects[s].micros); };
	auto diff = [&](int a, int b) { return paired(subjects[a].micros, subjects[b].micros); };
	auto fdiff = [&](int a, int b) { return paired(subjects[a].faults, subjects[b].faults); };

	printf("%s, %d interleaved rounds; median whole-process time a run\n\n", processor().c_str(), rounds);
	printf("| %-34s | %9s | %8s | %11s | %9s |\n", "subject", "time (us)", "x floor", "page faults",
	       "peak KiB");
	printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
	       std::string(10, '-').c_str(), std::string(13, '-').c_str(), std::string(11, '-').c_str());
	for (size_t i = 0; i < subjects.size(); i++)
		printf("| %-34s | %9.1f | %8.2f | %11ld | %9ld |\n", subjects[i].label.c_str(), us(int(i)),
		       us(int(i)) / us(floor_), median(subjects[i].faults), subjects[i].peak_kib);
	if (subjects.size() > shell)
		printf("\nforkcheck / dash: %.2f\n", us(probe) / us(shell));

	double vs_least = diff(probe, least), fork_part = diff(probe, return0);
	double floor_fork = diff(floor_, exec_only);
	long probe_faults = median(subjects[probe].faults), least_faults = median(subjects[least].faults);
	printf("\nPaired differences (median over rounds of the difference in each round):\n");
	printf("  forkcheck - least C library way: %+7.1f us, %+ld page faults\n", vs_least, fdiff(probe, least));
	printf("  forkcheck - itself with the default layout: %+7.1f us, %+ld page faults\n", diff(probe, unlaid),
	       fdiff(probe, unlaid));
	printf("  fork to reap, forkcheck (forkcheck - return 0): %+7.1f us, %+ld page faults\n", fork_part,
	       fdiff(probe, return0));
	printf("  fork to reap, floor (floor - exec alone):       %+7.1f us, %+ld page faults\n", floor_fork,
	       fdiff(floor_, exec_only));
	printf("  C library start-up and exit (return 0 - exec alone): %+7.1f us\n", diff(return0, exec_only));

	trace::CpuIdentification probe_id = trace::count_cpuid(opt["--probe"]);
	trace::CpuIdentification return0_id = trace::count_cpuid(opt["--return0"]);
	double each = cpuid_us(probe_id.leaves);
	long n = long(probe_id.leaves.size());
	double exec_part = us(exec_only), id_part = n * each, r0_id = double(return0_id.leaves.size()) * each;
	double rest = diff(return0, exec_only) - r0_id;
	printf("\nCPUID: one run of forkcheck executes %ld CPUID instructions (of %ld instructions in all);"
	       " one CPUID costs %.2f us here\n",
	       n, probe_id.instructions, each);
	printf("Of %.0f us, %ld CPUID at %.2f us each, %.0f us, are the C library's CPU identification (%.0f%%)\n",
	       us(probe), n, each, id_part, 100 * id_part / us(probe));
	printf("\nAttribution of a run of forkcheck (us): exec %.0f, CPU identification %.0f, rest of start-up "
	       "and exit %.0f, fork to reap %.0f; sum %.0f against %.0f measured\n",
	       exec_part, id_part, rest, fork_part, exec_part + id_part + rest + fork_part, us(probe));

	printf("\nGoals:\n");
	printf("  no slower than the least C library way (paired median <= 0): %+.1f us, %s\n", vs_least,
	       vs_least <= 0 ? "met" : "NOT met");
	printf("  no more page faults than it: %ld against %ld, %s\n", probe_faults, least_faults,
	       probe_faults <= least_faults ? "met" : "NOT met");
	printf("  no more than a static return 0 (paired median <= 0): %+.1f us, %+ld page faults, %s\n", fork_part,
	       fdiff(probe, return0), fork_part <= 0 ? "met" : "not met");

	if (opt.count("--link-map") && opt.count("--layout")) {
		layout::Touched t = layout::trace_run(opt["--unlaid"], opt["--link-map"]);
		std::ifstream in(opt["--layout"]);
		std::string committed{std::istreambuf_iterator<char>(in), {}};
		if (!t.problem.empty()) {
			printf("\nlayout: not checked: %s\n", t.problem.c_str());
		} else if (auto missing = layout::not_listed(t, committed); missing.empty()) {
			printf("\nlayout: layout.ld lists every member a run touches\n");
		} else {
			printf("\nlayout: layout.ld misses %zu members that a run touches; "
			       "cmake --build build --target layout rewrites it:",
			       missing.size());
			for (auto const &m : missing)
				printf(" %s", m.c_str());
			printf("\n");
		}
	}

	if (opt.count("--svg")) {
		char title[256];
		snprintf(title, sizeof title, "Where a run's time goes (median us), %s, %d rounds", processor().c_str(),
			 rounds);
		char subtitle[256];
		snprintf(subtitle, sizeof subtitle,
			 "forkcheck: %ld CPUID at %.2f us each, %.0f us; fork to reap %.0f us, the floor's %.0f us", n,
			 each, id_part, fork_part, floor_fork);
		std::ofstream(opt["--svg"]) << svg(
		    {
			{"floor", {exec_part, 0, 0, floor_fork}},
			{"static return 0", {exec_part, r0_id, rest, 0}},
			{"forkcheck", {exec_part, id_part, rest, fork_part}},
		    },
		    title, subtitle);
		printf("\nwrote %s\n", opt["--svg"].c_str());
	}
	return 0;
}
