// What the probe's executable asks of the loader: nothing, on every machine.
#include "machine.h"
#include "probe.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Read in the byte order of the file: s390x's is big-endian.
template <typename T> T in_order(T v, bool big)
{
	// A swap is needed only when the file and the host differ. On a little-endian host the
	// big-endian bytes 00 16 load as 0x1600, and mirroring them gives 0x0016.
	if (big == (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__))
		return v;
	T r;
	auto *from = reinterpret_cast<unsigned char const *>(&v);
	auto *to = reinterpret_cast<unsigned char *>(&r);
	for (size_t i = 0; i < sizeof v; i++)
		to[i] = from[sizeof v - 1 - i];
	return r;
}

// The probe of the machine these tests were built for.
TEST(Executable, StaticWithHardenedSegments)
{
	std::ifstream file(probe::path(), std::ios::binary);
	std::string const image{std::istreambuf_iterator<char>(file), {}};
	ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
	Elf64_Ehdr eh;
	std::memcpy(&eh, image.data(), sizeof eh);
	ASSERT_EQ(std::memcmp(eh.e_ident, ELFMAG, SELFMAG), 0);
	ASSERT_EQ(eh.e_ident[EI_CLASS], ELFCLASS64);
	bool const big = eh.e_ident[EI_DATA] == ELFDATA2MSB;
	// Changes the field in place, so each field wider than a byte has to pass through here once
	// before it is used; a second pass would swap it back.
	auto const order = [big](auto &v) { v = in_order(v, big); };
	order(eh.e_type), order(eh.e_machine), order(eh.e_phoff), order(eh.e_phnum), order(eh.e_shoff),
	    order(eh.e_shnum);
	ASSERT_EQ(eh.e_machine, FORKCHECK_ELF_MACHINE);
	EXPECT_EQ(eh.e_type, ET_EXEC) << "position-independent: it would relocate itself at every start";
	// Bounds the whole table once, so that the copies in the loop below stay inside the image.
	ASSERT_LE(eh.e_phoff + eh.e_phnum * sizeof(Elf64_Phdr), image.size());

	bool stack = false, relro = false;
	std::vector<Elf64_Phdr> executable;
	for (int i = 0; i < eh.e_phnum; i++) {
		Elf64_Phdr ph;
		std::memcpy(&ph, image.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
		order(ph.p_type), order(ph.p_flags), order(ph.p_offset), order(ph.p_vaddr), order(ph.p_filesz),
		    order(ph.p_memsz);
		// Kept for the section check at the end, which needs every executable segment known first.
		if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X))
			executable.push_back(ph);
		EXPECT_NE(ph.p_type, PT_INTERP) << "asks for a program interpreter";
		if (ph.p_type == PT_LOAD) {
			EXPECT_FALSE((ph.p_flags & PF_W) && (ph.p_flags & PF_X))
			    << "segment " << i << " is writable and executable";
		}
		if (ph.p_type == PT_GNU_STACK) {
			stack = true;
			EXPECT_FALSE(ph.p_flags & PF_X) << "executable stack";
		}
		relro = relro || ph.p_type == PT_GNU_RELRO;
		if (ph.p_type == PT_DYNAMIC) {
			ASSERT_LE(ph.p_offset + ph.p_filesz, image.size());
			// The bound leaves out a partial entry at the end: with 16-byte entries and a size of
			// 40, those at 0 and 16 are read.
			for (size_t at = 0; at + sizeof(Elf64_Dyn) <= ph.p_filesz; at += sizeof(Elf64_Dyn)) {
				Elf64_Dyn d;
				std::memcpy(&d, image.data() + ph.p_offset + at, sizeof d);
				order(d.d_tag);
				EXPECT_NE(d.d_tag, DT_NEEDED) << "needs a shared library";
			}
		}
	}
	EXPECT_TRUE(stack) << "no stack segment: the kernel would make the stack executable";
	EXPECT_TRUE(relro) << "no RELRO segment";

	// Read-only data stays out of the executable segments.
	ASSERT_LE(eh.e_shoff + eh.e_shnum * sizeof(Elf64_Shdr), image.size());
	int data_sections = 0;
	for (int i = 0; i < eh.e_shnum; i++) {
		Elf64_Shdr sh;
		std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
		order(sh.sh_type), order(sh.sh_flags), order(sh.sh_addr), order(sh.sh_size);
		EXPECT_NE(sh.sh_type, uint32_t(SHT_SYMTAB)) << "not stripped";
		// Skips what is not loaded, what is code, and empty sections, which hold no bytes that
		// could lie in a segment.
		if (!(sh.sh_flags & SHF_ALLOC) || (sh.sh_flags & SHF_EXECINSTR) || sh.sh_size == 0)
			continue;
		data_sections++;
		// Both ranges exclude their end, so neighbours pass: a section at 0x402000 is outside a
		// segment of 0x1000 bytes at 0x401000.
		for (Elf64_Phdr const &ph : executable)
			EXPECT_TRUE(sh.sh_addr + sh.sh_size <= ph.p_vaddr || sh.sh_addr >= ph.p_vaddr + ph.p_memsz)
			    << "section " << i << " of data lies in an executable segment";
	}
	// With no section headers the loop above would check nothing and still pass.
	EXPECT_GT(data_sections, 0);
}

} // namespace
