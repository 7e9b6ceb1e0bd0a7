// What the benchmark measured, as its parts read it: each subject's runs,
// and the medians and round-by-round differences taken from them.
#pragma once

#include <algorithm>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Subject {
	std::string label;
	std::vector<std::string> argv;
	std::vector<double> micros = {};
	std::vector<long> faults = {};
	std::optional<long> peak_kib = {};
};

inline double now_us()
{
	timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

template <typename T> T median(std::vector<T> v)
{
	std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
	return v[v.size() / 2];
}

// The median over rounds of a's value less b's in the same round.
template <typename T> T paired(std::vector<T> const &a, std::vector<T> const &b)
{
	std::vector<T> d;
	for (size_t i = 0; i < a.size(); i++)
		d.push_back(a[i] - b[i]);
	return median(d);
}

// The processor's name, as the kernel gives it.
inline std::string processor()
{
	std::ifstream in("/proc/cpuinfo");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("model name", 0) == 0)
			return line.substr(line.find(':') + 2);
	return "unknown processor";
}

// The subjects that every report has, first and in this order.
enum { exec_only, floor_, least, return0, probe };

struct Report {
	std::vector<Subject> subjects;
	int baseline = -1, control = -1, shell = -1; // optional subjects, -1 when absent
	int rounds;

	double us(int s) const { return median(subjects[s].micros); }
	long faults(int s) const { return median(subjects[s].faults); }
	double diff(int a, int b) const { return paired(subjects[a].micros, subjects[b].micros); }
	long fault_diff(int a, int b) const { return paired(subjects[a].faults, subjects[b].faults); }
};

} // namespace bench
