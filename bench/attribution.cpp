// A run of the probe in parts: the CPUID instructions of one run, counted by
// single-stepping it, times what one costs here, measured by replaying the
// run's own leaves in this process.
#include "attribution.h"
#include "step.h"

#include <sys/wait.h>

#include <cpuid.h>
#include <cstdio>

namespace bench {

namespace {

struct CpuIdentification {
	long instructions = 0; // all instructions of the run, in every process
	std::vector<std::pair<uint32_t, uint32_t>> leaves; // (eax, ecx) at each CPUID
	std::string problem;   // non-empty: could not be counted here
};

// The CPUID instructions of one run, counted by single-stepping it.
CpuIdentification count_cpuid(std::string const &program)
{
	CpuIdentification id;
	step::Result r = step::run({program}, {.on_step = [&](step::Step const &s) {
		id.instructions++;
		if (s.cpuid)
			id.leaves.emplace_back(uint32_t(s.rax), uint32_t(s.rcx));
	}});
	if (!r.problem.empty())
		id.problem = r.problem;
	else if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
		id.problem = "the single-stepped run of " + program + " did not succeed";
	else if (id.leaves.empty())
		id.problem = "no CPUID seen in a run of " + program;
	return id;
}

// What one CPUID costs here: the run's own sequence of leaves, replayed.
double cpuid_us(std::vector<std::pair<uint32_t, uint32_t>> const &leaves)
{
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

// What is left of the probe's median time after exec and the start-up and
// exit: the fork, the wait and the child, so that the parts add up to it.
double fork_to_reap(Report const &r, double start_up_and_exit)
{
	return r.us(probe) - r.us(exec_only) - start_up_and_exit;
}

} // namespace

std::optional<Attribution> cpu_identification(Report const &r)
{
	CpuIdentification id = count_cpuid(r.subjects[probe].argv[0]);
	CpuIdentification id0 = count_cpuid(r.subjects[return0].argv[0]);
	if (!id.problem.empty() || !id0.problem.empty()) {
		printf("\nCPUID: n/a: %s\n", (id.problem.empty() ? id0.problem : id.problem).c_str());
		return {};
	}
	double each = cpuid_us(id.leaves);
	long n = long(id.leaves.size());
	double return0_identification = double(id0.leaves.size()) * each;
	Attribution a = {r.us(exec_only), n * each, r.diff(return0, exec_only) - return0_identification, 0, n, each,
			 return0_identification};
	a.fork = fork_to_reap(r, a.identification + a.rest);
	printf("\nCPUID: one run of forkcheck executes %ld CPUID instructions (of %ld instructions in all);"
	       " one CPUID costs %.2f us here (the run's leaves replayed in this process)\n",
	       n, id.instructions, each);
	printf("Estimate: of %.0f us, %ld CPUID at %.2f us each, %.0f us, are the C library's CPU identification "
	       "(%.0f%%)\n",
	       r.us(probe), n, each, a.identification, 100 * a.identification / r.us(probe));
	return a;
}

// Fork to reap, in the parts, is what is left of the probe's median once the
// other parts are taken from it, so that the parts add up; it carries the
// scatter of every median it is left from. The paired figure, the probe less
// return 0, measures the same thing round by round: on a quiet machine the
// two agree within tens of microseconds, under load they part, and the
// paired figure is the one to believe.
void print_attribution(Report const &r, std::optional<Attribution> const &a)
{
	if (a) {
		printf("\nA run of forkcheck in parts (us): exec %.0f, CPU identification (estimate) %.0f, the rest of start-up "
		       "and exit %.0f, fork to reap %.0f; %.0f in all\n",
		       a->exec, a->identification, a->rest, a->fork, r.us(probe));
	} else {
		double start_up = r.diff(return0, exec_only);
		printf("\nA run of forkcheck in parts (us): exec %.0f, start-up and exit %.0f, fork to reap %.0f; %.0f in all\n",
		       r.us(exec_only), start_up, fork_to_reap(r, start_up), r.us(probe));
	}
	printf("(fork to reap is what is left of the median here; measured in pairs, forkcheck - return 0, it is %.0f)\n",
	       r.diff(probe, return0));
}

} // namespace bench
