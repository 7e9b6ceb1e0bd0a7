// A run of the probe in parts that add up to its median time, with an
// estimate of what the C library's CPU identification takes of it.
#pragma once

#include "report.h"

#include <optional>

namespace bench {

// A run of the probe in parts that add up to its median time: exec alone's,
// start-up and exit as a static return 0 adds them (with the CPUID estimate,
// this run's identification and the rest), and what is left, the fork to
// the reap.
struct Attribution {
	double exec, identification, rest, fork;
	long cpuid;	 // CPUID instructions in a run of forkcheck
	double each;	 // what one costs here
	double return0_identification; // the same part of a static return 0
};

// Counts the CPUID instructions of a run of the probe and of return 0, times
// one here, and prints the estimate; nothing where they cannot be counted,
// which it says.
std::optional<Attribution> cpu_identification(Report const &r);

// Prints the parts, with the paired figure for the fork to the reap.
void print_attribution(Report const &r, std::optional<Attribution> const &a);

} // namespace bench
