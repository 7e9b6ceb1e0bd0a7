// The link map that GNU ld writes (-Map): which input section, of which
// object or archive member, each address of the executable came from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace link_map {

// An input section of the link: what it came from and where it went.
struct Piece {
	uint64_t size;
	std::string output; // .text, .rodata, .data, .bss, ...
	std::string member; // as a linker script names it: *libc.a:malloc.o, *crt1.o
};

// Input sections by address; empty if the file is missing or holds no map.
using Map = std::map<uint64_t, Piece>;
Map read(std::string const &file);

// The address the map gives a symbol, if it names it.
std::optional<uint64_t> symbol(std::string const &file, std::string const &name);

// The piece that holds an address, or null.
Piece const *piece_at(Map const &map, uint64_t address);

} // namespace link_map
