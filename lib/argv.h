// An argument vector as execve and posix_spawn take it.
#pragma once

#include <string>
#include <vector>

// Pointers into the strings, which must outlive them, and a null at the end.
inline std::vector<char *> c_strings(std::vector<std::string> const &strings)
{
	std::vector<char *> p;
	for (auto const &s : strings)
		p.push_back(const_cast<char *>(s.c_str()));
	p.push_back(nullptr);
	return p;
}
