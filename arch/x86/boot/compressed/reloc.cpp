/*
 * The image is linked position independent at address 0. Code reaches all of
 * its data PC-relative; the only absolute addresses are pointers stored in
 * initialised data (operation tables of the XZ decoder and the like). They are
 * recorded as R_X86_64_RELATIVE entries and written here for the address the
 * image runs at. Idempotent: each entry is set to base + addend.
 */
#include "misc.h"

namespace {
struct elf64_rela {
	u64 r_offset;
	u64 r_info;
	s64 r_addend;
};
}

#define R_X86_64_RELATIVE 8

extern "C" {
extern const elf64_rela __rela_dyn_start[], __rela_dyn_end[];
extern u8 _head[];

void boot_relocate(void)
{
	unsigned long base = reinterpret_cast<unsigned long>(_head);

	for (const elf64_rela *r = __rela_dyn_start; r < __rela_dyn_end; r++)
		if ((r->r_info & 0xffffffff) == R_X86_64_RELATIVE)
			*reinterpret_cast<u64 *>(base + r->r_offset) = base + r->r_addend;
}
}
