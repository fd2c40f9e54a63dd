// Checks before the kernel image is unpacked, and the end of a failed boot.
#include "efistub.h"

namespace {

struct elf_head {
	uint8_t e_ident[16];
	uint16_t e_type, e_machine;
	uint32_t e_version;
	uint64_t e_entry, e_phoff, e_shoff;
	uint32_t e_flags;
	uint16_t e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct elf_phdr {
	uint32_t p_type, p_flags;
	uint64_t p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};
static_assert(sizeof(elf_head) == 64 && sizeof(elf_phdr) == 56);

constexpr uint32_t PT_LOAD = 1;
constexpr uint64_t SZ_2M = 0x200000;

[[noreturn]] void stub_halt()
{
#ifdef VOREX_HOST_TEST
	__builtin_trap();
#else
	for (;;)
		asm volatile("hlt");
#endif
}

} // namespace

efi_status_t check_kernel_head(const uint8_t *head, size_t len)
{
	elf_head eh;

	if (len < sizeof(eh))
		return EFI_SUCCESS; // a short image is the decoder's to report
	stub_memcpy(&eh, head, sizeof(eh));
	if (eh.e_ident[0] != 0x7f || eh.e_ident[1] != 'E' || eh.e_ident[2] != 'L' || eh.e_ident[3] != 'F') {
		efi_err("Kernel is not a valid ELF file\n");
		return EFI_LOAD_ERROR;
	}
	// Program headers beyond what was decoded are checked while unpacking.
	if (eh.e_phoff > len || eh.e_phnum > (len - eh.e_phoff) / sizeof(elf_phdr))
		return EFI_SUCCESS;
	for (unsigned i = 0; i < eh.e_phnum; i++) {
		elf_phdr ph;
		stub_memcpy(&ph, head + eh.e_phoff + i * sizeof(ph), sizeof(ph));
		if (ph.p_type == PT_LOAD && ph.p_align % SZ_2M) {
			efi_err("Alignment of LOAD segment isn't multiple of 2MB\n");
			return EFI_LOAD_ERROR;
		}
	}
	return EFI_SUCCESS;
}

void efi_exit(efi_handle_t handle, efi_status_t status)
{
	efi_bs()->exit(handle, status, 0, nullptr);
	stub_halt();
}

void stub_fail(efi_handle_t handle, efi_status_t status)
{
	if (efistub.exit_boot_called) {
		// Neither the firmware's console nor Exit may be used any more:
		// report on the early console ("earlyprintk=" / "console=") and stop.
		init_default_io_ops();
		init_serial_console();
		boot_error("EFI stub: ERROR: efi_stub_entry() failed after leaving boot services!");
	}
	efi_err("efi_stub_entry() failed!\n");
	efi_exit(handle, status);
}
