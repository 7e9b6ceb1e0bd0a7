/*
 * Turns a linker's map file into a table of input sections by start address. read() scans it line
 * by line, carrying each output section's name down to the inputs below it, and piece_at()
 * searches the result; symbol() scans the file afresh. An unreadable file gives an empty map or no
 * symbol.
 */
#include "link_map.h"

#include <fstream>
#include <regex>

namespace link_map {

namespace {

// /usr/lib/.../libc.a(malloc.o) -> *libc.a:malloc.o; .../crt1.o -> *crt1.o
std::string member_pattern(std::string const &file)
{
	auto open = file.rfind('(');
	if (open != std::string::npos && file.back() == ')') {
		std::string archive = file.substr(0, open);
		// Without a slash, rfind gives npos and npos + 1 is 0, so the whole name stays.
		archive = archive.substr(archive.rfind('/') + 1);
		return "*" + archive + ":" + file.substr(open + 1, file.size() - open - 2);
	}
	return "*" + file.substr(file.rfind('/') + 1);
}

} // namespace

Map read(std::string const &file)
{
	static std::regex const output_section(R"(^(\.[^\s]+)(\s.*)?$)");
	static std::regex const input_full(R"(^ ([^\s*][^\s]*)?\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$)");
	Map map;
	std::ifstream in(file);
	std::string line, output;
	bool in_memory_map = false;
	std::smatch m;
	while (std::getline(in, line)) {
		if (line.rfind("Linker script and memory map", 0) == 0)
			in_memory_map = true;
		// Discarded sections are listed earlier in lines of the same shape, and would pass for
		// pieces.
		if (!in_memory_map)
			continue;
		if (std::regex_match(line, m, output_section)) {
			output = m[1];
			continue;
		}
		// A long section name stands alone, and its address, size and file
		// follow on the next line, which this matches without the name.
		if (std::regex_match(line, m, input_full)) {
			uint64_t address = std::stoull(m[2], nullptr, 16), size = std::stoull(m[3], nullptr, 16);
			std::string from = m[4];
			// An empty section can share its address with a real one and would replace it in the
			// map.
			if (size == 0 || from.find(' ') != std::string::npos || from.rfind("load address", 0) == 0)
				continue;
			map[address] = {size, output, member_pattern(from)};
		}
	}
	return map;
}

std::optional<uint64_t> symbol(std::string const &file, std::string const &name)
{
	// "                0x00000000004016f0                _start"
	std::regex const line(R"(^\s+0x([0-9a-f]+)\s+)" + name + "$");
	std::ifstream in(file);
	std::string text;
	std::smatch m;
	while (std::getline(in, text))
		if (std::regex_match(text, m, line))
			return std::stoull(m[1], nullptr, 16);
	return {};
}

Piece const *piece_at(Map const &map, uint64_t address)
{
	// The last piece starting at or below the address: one at 0x1000 of size 0x20 holds 0x101f,
	// not 0x1020.
	auto i = map.upper_bound(address);
	if (i == map.begin())
		return nullptr;
	--i;
	return address < i->first + i->second.size ? &i->second : nullptr;
}

} // namespace link_map
