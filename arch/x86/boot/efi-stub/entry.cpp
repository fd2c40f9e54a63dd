// EFI stub main line: entry from the firmware's PE loader or a hand-over
// loader, kernel placement and unpacking, firmware data, leaving boot
// services, the paging-depth switch and the jump to the kernel image.
#include "efistub.h"

#include <lzma.h>

#include "../compressed/misc.h"

extern "C" {
// Paging-depth trampoline of the decompressor and the offset of its far-jump
// field, which directly follows the code.
extern const u8 trampoline_32bit_src[];
extern const u16 trampoline_ljmp_imm_offset;
// Build constants of the embedded kernel image.
extern const u32 kernel_text_size;
extern const u32 kernel_inittext_offset;
extern const u32 kernel_inittext_size;
// The image's zero-filled area.
extern u8 _bss[], _ebss[];
}

namespace {

constexpr uint64_t KERNEL_ALIGN = 0x1000000;
constexpr uint64_t SZ_2M = 0x200000;
constexpr uint64_t X86_CR4_LA57 = 1ull << 12;
constexpr uint64_t PTE_FLAGS_TOP = 0x67; // present, writable, user, accessed, dirty
constexpr uint64_t PTE_PFN_MASK = 0x000ffffffffff000ull;

inline void cpuid(uint32_t leaf, uint32_t sub, uint32_t *a, uint32_t *b, uint32_t *c, uint32_t *d)
{
	asm volatile("cpuid" : "=a"(*a), "=b"(*b), "=c"(*c), "=d"(*d) : "a"(leaf), "c"(sub));
}

inline uint64_t read_cr3()
{
	uint64_t v;
	asm volatile("mov %%cr3, %0" : "=r"(v));
	return v;
}

inline uint64_t read_cr4()
{
	uint64_t v;
	asm volatile("mov %%cr4, %0" : "=r"(v));
	return v;
}

// GDT loaded for the paging-depth trampoline: 32-bit code at 0x08, 64-bit
// code at 0x10.
alignas(16) uint64_t stub_gdt[3];

efi_status_t efi_setup_5level_paging()
{
	uint32_t a, b, c, d;

	cpuid(0, 0, &a, &b, &c, &d);
	if (a < 7)
		return EFI_SUCCESS;
	cpuid(7, 0, &a, &b, &c, &d);
	if (!(c & (1u << 16)))
		return EFI_SUCCESS;

	uint64_t addr;
	efi_status_t status = efi_alloc_below(2 * EFI_PAGE_SIZE, &addr, 0xffffffffull);
	if (status != EFI_SUCCESS)
		return status;

	uint8_t *page = reinterpret_cast<uint8_t *>(uintptr_t(addr));
	uint32_t code_size = uint32_t(reinterpret_cast<const uint8_t *>(&trampoline_ljmp_imm_offset) -
				      trampoline_32bit_src);
	stub_memcpy(page, trampoline_32bit_src, code_size);
	__builtin_memset(page + code_size, 0x90, EFI_PAGE_SIZE - code_size);
	*reinterpret_cast<uint32_t *>(page + trampoline_ljmp_imm_offset) += uint32_t(addr);
	make_range_executable(addr, EFI_PAGE_SIZE);
	efistub.trampoline = page;
	return EFI_SUCCESS;
}

void efi_switch_paging_levels()
{
	bool want5 = !stub_opts.no_5lvl;
	uint8_t *tramp = static_cast<uint8_t *>(efistub.trampoline);

	if (!tramp || bool(read_cr4() & X86_CR4_LA57) == want5)
		return;

	uint64_t *pgt = reinterpret_cast<uint64_t *>(tramp + EFI_PAGE_SIZE);
	if (want5) {
		stub_memzero(pgt, EFI_PAGE_SIZE);
		pgt[0] = (read_cr3() & PTE_PFN_MASK) | PTE_FLAGS_TOP;
	} else {
		const uint64_t *top = reinterpret_cast<const uint64_t *>(uintptr_t(read_cr3() & PTE_PFN_MASK));
		uint64_t next = top[0] & PTE_PFN_MASK;
		if (next > 0xffffffffull)
			stub_memcpy(pgt, reinterpret_cast<const void *>(uintptr_t(next)), EFI_PAGE_SIZE);
		else
			pgt = reinterpret_cast<uint64_t *>(uintptr_t(next));
	}

	stub_gdt[0] = 0;
	stub_gdt[1] = 0x00cf9a000000ffffull;
	stub_gdt[2] = 0x00af9a000000ffffull;
	struct {
		uint16_t limit;
		uint64_t base;
	} __attribute__((packed)) gdtr = {0x17, uint64_t(uintptr_t(stub_gdt))};

	uint64_t flags;
	asm volatile("pushfq; popq %0; cli" : "=r"(flags)::"memory");
	asm volatile("lgdt %0" ::"m"(gdtr));
	reinterpret_cast<void (*)(void *)>(tramp)(pgt);
	asm volatile("pushq %0; popfq" ::"r"(flags) : "memory", "cc");
}

// Reads the ELF and program headers at the start of the compressed kernel
// image and checks what unpacking would otherwise stop on without a word:
// a bad ELF magic or a LOAD segment not aligned to 2 MiB.
void *stub_lzma_alloc(void *, size_t nmemb, size_t size)
{
	void *p;
	if (efi_bs()->allocate_pool(EfiLoaderData, nmemb * size, &p) != EFI_SUCCESS)
		return nullptr;
	return p;
}

void stub_lzma_free(void *, void *p)
{
	if (p)
		efi_bs()->free_pool(p);
}

efi_status_t check_kernel_elf()
{
	constexpr size_t HEAD = 0x4000;
	lzma_allocator allocator = {stub_lzma_alloc, stub_lzma_free, nullptr};
	lzma_stream strm = LZMA_STREAM_INIT;
	uint8_t *head;
	efi_status_t status;

	status = efi_bs()->allocate_pool(EfiLoaderData, HEAD, reinterpret_cast<void **>(&head));
	if (status != EFI_SUCCESS)
		return status;
	// The decoder's operation tables hold absolute addresses: fix them up
	// for where the firmware placed the image.
	boot_relocate();
	strm.allocator = &allocator;
	if (lzma_stream_decoder(&strm, UINT64_MAX, 0) != LZMA_OK) {
		efi_bs()->free_pool(head);
		return EFI_OUT_OF_RESOURCES;
	}
	strm.next_in = input_data;
	strm.avail_in = input_len;
	strm.next_out = head;
	strm.avail_out = HEAD;
	lzma_ret ret = LZMA_OK;
	while (strm.avail_out && ret == LZMA_OK)
		ret = lzma_code(&strm, LZMA_RUN);
	size_t got = HEAD - strm.avail_out;
	lzma_end(&strm);

	// Decoder errors are left to unpacking, which reports them itself.
	status = check_kernel_head(head, got);
	efi_bs()->free_pool(head);
	return status;
}

// The vendor string is "Apple", its terminating NUL included; compared unit
// by unit so that a shorter string is not read past its end.
bool is_apple_firmware(const efi_char16_t *vendor)
{
	static const efi_char16_t apple[] = u"Apple";
	if (!vendor)
		return false;
	for (size_t i = 0; i < sizeof(apple) / sizeof(apple[0]); i++) {
		if (vendor[i] != apple[i])
			return false;
		if (!vendor[i])
			break;
	}
	return true;
}

void decompress_failed(const char *msg)
{
	efi_warn("Decompression failed: %s\n", msg);
}

efi_status_t place_and_unpack_kernel(struct boot_params *bp, uint64_t *entry)
{
	uint64_t size = output_len > kernel_total_size ? output_len : kernel_total_size;
	uint64_t alloc_size = (size + SZ_2M - 1) & ~(SZ_2M - 1);
	uint64_t addr;
	efi_status_t status;

	boot_params_ptr = bp;
	status = check_kernel_elf();
	if (status != EFI_SUCCESS)
		return status;

	status = efi_slot_alloc(alloc_size, KERNEL_ALIGN, &addr, 0, EfiLoaderCode, KERNEL_ALIGN, EFI_ALLOC_NO_LIMIT);
	if (status != EFI_SUCCESS)
		return status;

	unsigned long off = unpack_kernel_image(reinterpret_cast<u8 *>(uintptr_t(addr)), KERNEL_ALIGN, decompress_failed);
	if (off == ~0ul) {
		efi_free_pages_range(alloc_size, addr);
		return EFI_LOAD_ERROR;
	}
	*entry = addr + off;

	status = make_range_executable(addr, kernel_text_size);
	if (status != EFI_SUCCESS)
		return status;
	return make_range_executable(addr + kernel_inittext_offset, kernel_inittext_size);
}

} // namespace

extern "C" [[noreturn]] void efi_stub_entry(efi_handle_t handle, efi_system_table_t *systab, struct boot_params *bp)
{
	efi_status_t status;
	efistub.stub_system_table = systab;
	if (systab->hdr.signature != EFI_SYSTEM_TABLE_SIGNATURE)
		efi_exit(handle, EFI_INVALID_PARAMETER);

	if (!bp) {
		const efi_guid_t li_guid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
		efi_loaded_image_t *image;
		uint64_t addr;

		status = efi_bs()->handle_protocol(handle, &li_guid, reinterpret_cast<void **>(&image));
		if (status != EFI_SUCCESS) {
			efi_err("Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
			efi_exit(handle, status);
		}
		efistub.loaded_image_record = image;

		status = efi_alloc_below(sizeof(*bp), &addr, EFI_ALLOC_NO_LIMIT);
		if (status != EFI_SUCCESS)
			efi_exit(handle, status);
		bp = reinterpret_cast<struct boot_params *>(uintptr_t(addr));
		stub_memzero(bp, sizeof(*bp));
		bp->hdr.root_flags = 1;
		bp->hdr.vid_mode = 0xffff;
		bp->hdr.type_of_loader = 0x21;
		bp->hdr.initrd_addr_max = INITRD_ADDR_MAX;

		char *cmdline = convert_load_options(image);
		if (!cmdline) {
			efi_free_pages_range(sizeof(*bp), addr);
			efi_exit(handle, EFI_OUT_OF_RESOURCES);
		}
		uint64_t cl = uintptr_t(cmdline);
		bp->hdr.cmd_line_ptr = uint32_t(cl);
		bp->ext_cmd_line_ptr = uint32_t(cl >> 32);
	}
	efistub.boot_params = bp;

	const efi_guid_t dxe_guid = EFI_DXE_SERVICES_TABLE_GUID;
	efistub.efi_dxe_services = static_cast<efi_dxe_services_table_t *>(lookup_config_table(dxe_guid));
	if (efistub.efi_dxe_services && efistub.efi_dxe_services->hdr.signature != EFI_DXE_SERVICES_TABLE_SIGNATURE) {
		efi_warn("Ignoring DXE services table: invalid signature\n");
		efistub.efi_dxe_services = nullptr;
	}
	const efi_guid_t ma_guid = EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID;
	efistub.efi_memory_attribute = static_cast<efi_memory_attribute_protocol_t *>(efi_locate_protocol(ma_guid));

	status = efi_setup_5level_paging();
	if (status != EFI_SUCCESS) {
		efi_err("efi_setup_5level_paging() failed!\n");
		stub_fail(handle, status);
	}

	uint64_t cl = bp->hdr.cmd_line_ptr | (uint64_t(bp->ext_cmd_line_ptr) << 32);
	status = parse_stub_options(reinterpret_cast<const char *>(uintptr_t(cl)));
	if (status != EFI_SUCCESS) {
		efi_err("Failed to parse options\n");
		stub_fail(handle, status);
	}
	if (stub_opts.mem_encrypt > 0)
		bp->hdr.xloadflags |= XLF_MEM_ENCRYPTION;

	uint64_t kernel_entry;
	status = place_and_unpack_kernel(bp, &kernel_entry);
	if (status != EFI_SUCCESS) {
		efi_err("Failed to decompress kernel\n");
		stub_fail(handle, status);
	}

	vorex_efi_initrd *initrd;
	status = load_ram_disk(efistub.loaded_image_record, bp->hdr.initrd_addr_max, EFI_ALLOC_NO_LIMIT, &initrd);
	if (status != EFI_SUCCESS)
		stub_fail(handle, status);
	if (initrd && initrd->size) {
		bp->hdr.ramdisk_image = uint32_t(initrd->base);
		bp->ext_ramdisk_image = uint32_t(initrd->base >> 32);
		bp->hdr.ramdisk_size = uint32_t(initrd->size);
		bp->ext_ramdisk_size = uint32_t(initrd->size >> 32);
	}

	if (bp->secure_boot == efi_secureboot_mode_unset)
		bp->secure_boot = query_secure_boot();

	request_memory_overwrite();
	collect_random_seed();
	copy_tpm_event_log();

	stub_memzero(&bp->screen_info, sizeof(bp->screen_info));
	setup_graphics_output(&bp->screen_info);

	save_pci_option_roms(bp);

	if (is_apple_firmware(systab->fw_vendor)) {
		save_apple_properties(bp);
		apple_set_os();
	}

	const efi_guid_t accept_guid = EFI_MEMORY_ACCEPTANCE_PROTOCOL_GUID;
	efi_memory_acceptance_protocol_t *accept =
		static_cast<efi_memory_acceptance_protocol_t *>(efi_locate_protocol(accept_guid));
	if (accept && accept->allow_unaccepted_memory(accept) != EFI_SUCCESS)
		efi_err("Memory acceptance protocol failed\n");

	status = exit_boot(bp, handle);
	if (status != EFI_SUCCESS) {
		if (!efistub.exit_boot_called)
			efi_err("exit_boot() failed!\n");
		stub_fail(handle, status);
	}

	efi_switch_paging_levels();

	asm volatile("jmp *%0" ::"r"(kernel_entry), "S"(bp) : "memory");
	__builtin_unreachable();
}

// PE entry: the firmware calls with the Microsoft x64 convention.
extern "C" __efiapi efi_status_t efi_image_entry(efi_handle_t handle, efi_system_table_t *systab)
{
	efi_stub_entry(handle, systab, nullptr);
}

// Hand-over entry: a loader that keeps boot services and filled boot_params
// calls here (System V convention) without having cleared our zero-filled data.
extern "C" [[noreturn]] void stub_handover_entry(efi_handle_t handle, efi_system_table_t *systab,
						 struct boot_params *bp)
{
	stub_memzero(_bss, size_t(_ebss - _bss));
	stub_options_reset();
	efi_stub_entry(handle, systab, bp);
}

// The names the image header and the build tool look up.
extern "C" __efiapi efi_status_t efi_pe_entry(efi_handle_t, efi_system_table_t *)
	__attribute__((alias("efi_image_entry")));
extern "C" [[noreturn]] void efi64_stub_entry(efi_handle_t, efi_system_table_t *, struct boot_params *)
	__attribute__((alias("stub_handover_entry")));
