// Where the time of a run of the probe goes, measured against references run
// in the same rounds:
//   exec alone      a program with no C library that only exits
//   floor           the three system calls that the job needs (clone, wait4,
//                   exit_group), with no C library
//   least libc      the C library's start-up, then those three calls made directly
//   return 0        the C library's start-up and exit, and nothing else
//   baseline        another build of the probe, to measure a change (optional)
//   control         with a baseline: a second copy of the probe, whose
//                   difference from the probe is the benchmark's own bias
//                   between two subjects, against which the baseline's is read
//   dash            the shell's way of asking, dash -c '(exit 0)'
// Each round runs every subject once, in an order shuffled anew each round
// (from a fixed seed), so that whatever the machine is doing falls on all of
// them alike, and no subject always follows the same one: a rotation keeps
// each subject's predecessor, and that alone made two copies of one
// executable differ by some 50 us here.
// Differences are taken round by round and their median reported: on a shared
// machine the difference of two medians is not stable, the median of the
// differences is.
//
// A run of the probe is then told in parts that add up to its own median
// time: exec, the C library's start-up and exit, and the rest, from the fork
// to the reap. It also counts the CPUID instructions of one run by
// single-stepping it and times CPUID here, to estimate the part of start-up
// that identifies the processor, and draws the parts as an SVG bar chart. A
// measurement that cannot be made here is reported as n/a, never as a number.
#include "argv.h"
#include "attribution.h"
#include "picture.h"
#include "report.h"
#include "step.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using namespace bench;

// --- options ---

struct Options {
	std::map<std::string, std::string> paths; // --probe and the other subjects
	std::string svg;
	int rounds = 2000;
};

char const *const required[] = {"--probe", "--exec-only", "--floor", "--least-libc", "--return0"};

[[noreturn]] void usage()
{
	fprintf(stderr, "usage: forkcheck-bench --probe P --exec-only P --floor P --least-libc P --return0 P\n"
			"       [--baseline P] [--svg F] [--rounds N]\n");
	exit(2);
}

Options parse(int argc, char **argv)
{
	Options o;
	for (int i = 1; i < argc; i += 2) {
		std::string flag = argv[i];
		if (i + 1 == argc)
			usage();
		std::string value = argv[i + 1];
		if (flag == "--rounds") {
			char *end;
			long n = strtol(value.c_str(), &end, 10);
			if (*end || end == value.c_str() || n < 1 || n > 1000000)
				usage();
			o.rounds = int(n);
		} else if (flag == "--svg") {
			o.svg = value;
		} else if (flag == "--baseline" || std::find(std::begin(required), std::end(required), flag) !=
							   std::end(required)) {
			o.paths[flag] = value;
		} else {
			usage();
		}
	}
	for (char const *flag : required)
		if (!o.paths.count(flag))
			usage();
	return o;
}

// --- running the subjects ---

void run_once(Subject &s, bool record)
{
	auto argv = c_strings(s.argv);
	double start = now_us();
	pid_t pid;
	int e = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
	if (e != 0) {
		fprintf(stderr, "forkcheck-bench: %s: %s\n", argv[0], strerror(e));
		exit(1);
	}
	int status;
	rusage ru;
	if (wait4(pid, &status, 0, &ru) != pid) {
		fprintf(stderr, "forkcheck-bench: waiting for %s: %s\n", argv[0], strerror(errno));
		exit(1);
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "forkcheck-bench: %s did not succeed (wait status %#x)\n", argv[0], status);
		exit(1);
	}
	double took = now_us() - start;
	if (record) {
		s.micros.push_back(took);
		s.faults.push_back(ru.ru_minflt + ru.ru_majflt);
	}
}

// The resident high-water mark of the subject's own process (the one the
// round starts, not its child), read as it exits. The rusage maximum would
// not do: it keeps the spawner's, from before the exec.
std::optional<long> peak_kib(Subject const &s)
{
	std::optional<long> kib;
	std::string const ours = std::to_string(getpid());
	step::Result r = step::run(s.argv, {.at_exit = [&](pid_t pid) {
		std::ifstream in("/proc/" + std::to_string(pid) + "/status");
		std::string line;
		std::optional<long> hwm;
		bool started_by_us = false;
		while (std::getline(in, line)) {
			if (line.rfind("VmHWM:", 0) == 0)
				hwm = std::stol(line.substr(6));
			if (line.rfind("PPid:", 0) == 0)
				started_by_us = line.substr(line.find_first_not_of(" \t", 5)) == ours;
		}
		if (started_by_us)
			kib = hwm;
	}});
	if (!r.problem.empty() || !WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
		return {};
	return kib;
}

void measure(std::vector<Subject> &subjects, int rounds)
{
	int warmup = std::max(rounds / 10, 1);
	std::vector<size_t> order(subjects.size());
	for (size_t i = 0; i < order.size(); i++)
		order[i] = i;
	std::mt19937 shuffler(1);
	for (int r = -warmup; r < rounds; r++) {
		std::shuffle(order.begin(), order.end(), shuffler);
		for (size_t i : order)
			run_once(subjects[i], r >= 0);
	}
	for (auto &s : subjects)
		s.peak_kib = peak_kib(s);
}

// --- the report ---

// Files the benchmark made for itself; a static, so that exit() too removes
// them.
struct Copies {
	std::vector<std::string> files;
	~Copies()
	{
		for (auto const &f : files)
			unlink(f.c_str());
	}
} copies;

// A byte-identical copy of the program in a new file beside the probe, or ""
// when it cannot be made, which is said.
std::string copy_of(std::string const &program, std::string const &probe)
{
	std::string copy = probe + "-copy-XXXXXX";
	int fd = mkstemp(copy.data());
	if (fd != -1)
		copies.files.push_back(copy);
	std::ifstream in(program, std::ios::binary);
	std::string bytes{std::istreambuf_iterator<char>(in), {}};
	bool ok = fd != -1 && in && fchmod(fd, 0755) == 0 &&
		  write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
	if (fd != -1 && close(fd) != 0)
		ok = false;
	if (!ok) {
		fprintf(stderr, "forkcheck-bench: a copy of %s could not be made: %s\n", program.c_str(),
			strerror(errno));
		return "";
	}
	return copy;
}

Report subjects(Options &o)
{
	Report r;
	r.rounds = o.rounds;
	r.subjects = {
	    {"exec alone (no C library, exits)", {o.paths["--exec-only"]}},
	    {"floor (clone, wait4, exit_group)", {o.paths["--floor"]}},
	    {"least C library way (raw calls)", {o.paths["--least-libc"]}},
	    {"static C, return 0", {o.paths["--return0"]}},
	    {"forkcheck", {o.paths["--probe"]}},
	};
	// How a file came into the page cache changes what its exec costs (two
	// copies of one executable differed by 15 to 50 us here, by which was
	// written last), so a change is measured between fresh copies made
	// alike: the probe's, the baseline's, and a second of the probe's, the
	// control, whose difference from the first is the benchmark's own bias.
	if (o.paths.count("--baseline")) {
		std::string probe_copy = copy_of(o.paths["--probe"], o.paths["--probe"]),
			    baseline_copy = copy_of(o.paths["--baseline"], o.paths["--probe"]),
			    control_copy = copy_of(o.paths["--probe"], o.paths["--probe"]);
		if (probe_copy.empty() || baseline_copy.empty() || control_copy.empty())
			exit(1);
		r.subjects[probe].argv = {probe_copy};
		r.baseline = int(r.subjects.size());
		r.subjects.push_back({"forkcheck, baseline build", {baseline_copy}});
		r.control = int(r.subjects.size());
		r.subjects.push_back({"forkcheck, a copy of itself", {control_copy}});
	}
	const char *dash = "/bin/dash";
	if (access(dash, X_OK) == 0) {
		r.shell = int(r.subjects.size());
		r.subjects.push_back({"dash -c '(exit 0)'", {dash, "-c", "(exit 0)"}});
	} else {
		fprintf(stderr, "forkcheck-bench: no %s, so no shell row\n", dash);
	}
	return r;
}

void print_table(Report const &r)
{
	printf("%s, %d interleaved rounds; median whole-process time a run, page faults of the whole process "
	       "tree, peak memory of the subject's own process (its resident high-water mark as it exits)\n\n",
	       processor().c_str(), r.rounds);
	printf("| %-34s | %9s | %8s | %11s | %9s |\n", "subject", "time (us)", "x floor", "page faults",
	       "peak KiB");
	printf("|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(11, '-').c_str(),
	       std::string(10, '-').c_str(), std::string(13, '-').c_str(), std::string(11, '-').c_str());
	for (int i = 0; i < int(r.subjects.size()); i++) {
		Subject const &s = r.subjects[i];
		std::string peak = s.peak_kib ? std::to_string(*s.peak_kib) : "n/a";
		printf("| %-34s | %9.1f | %8.2f | %11ld | %9s |\n", s.label.c_str(), r.us(i), r.us(i) / r.us(floor_),
		       r.faults(i), peak.c_str());
	}
	if (r.shell >= 0)
		printf("\nforkcheck / dash: %.2f\n", r.us(probe) / r.us(r.shell));
}

void print_paired(Report const &r)
{
	printf("\nPaired differences (median over rounds of the difference in each round):\n");
	auto line = [&](char const *what, int a, int b) {
		printf("  %-52s %+8.1f us, %+ld page faults\n", what, r.diff(a, b), r.fault_diff(a, b));
	};
	line("forkcheck - least C library way:", probe, least);
	if (r.baseline >= 0)
		line("forkcheck - the baseline build:", probe, r.baseline);
	if (r.control >= 0)
		line("forkcheck - a copy of itself (the bench's bias):", probe, r.control);
	line("fork to reap, forkcheck (forkcheck - return 0):", probe, return0);
	line("fork to reap, floor (floor - exec alone):", floor_, exec_only);
	line("C library start-up and exit (return 0 - exec alone):", return0, exec_only);
}

} // namespace

int main(int argc, char **argv)
{
	Options o = parse(argc, argv);
	Report r = subjects(o);
	measure(r.subjects, r.rounds);
	print_table(r);
	print_paired(r);
	auto attribution = cpu_identification(r);
	print_attribution(r, attribution);
	if (!o.svg.empty()) {
		if (!attribution) {
			fprintf(stderr, "forkcheck-bench: %s not drawn: no CPUID count here\n", o.svg.c_str());
			return 1;
		}
		if (!write_svg(r, *attribution, o.svg))
			return 1;
	}
	return 0;
}
