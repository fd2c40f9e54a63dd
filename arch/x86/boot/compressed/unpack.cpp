/*
 * Unpacking of the kernel image: the boot heap, the XZ decoder and the
 * placement of the ELF LOAD segments. Shared with the EFI stub.
 */
#include "misc.h"
#include <lzma.h>

extern "C" {

/*
 * Bump heap: blocks are never reused individually; the pointer rewinds to the
 * start when the last live block is freed.
 */
static unsigned long heap_start, heap_end, heap_ptr;
static int heap_live;

void boot_heap_init(unsigned long start, unsigned long size)
{
	heap_start = heap_ptr = start;
	heap_end = start + size;
	heap_live = 0;
}

void *boot_malloc(long size)
{
	unsigned long p;

	if (size < 0)
		return nullptr;
	if (!heap_ptr)
		return nullptr;
	p = (heap_ptr + 7) & ~7UL;
	if (p + size >= heap_end)
		return nullptr;
	heap_ptr = p + size;
	heap_live++;
	return reinterpret_cast<void *>(p);
}

void boot_free(void *p)
{
	if (!p)
		return;
	if (--heap_live <= 0) {
		heap_live = 0;
		heap_ptr = heap_start;
	}
}


static void *lzma_boot_alloc(void *, size_t nmemb, size_t size)
{
	return boot_malloc(static_cast<long>(nmemb * size));
}

static void lzma_boot_free(void *, void *p)
{
	boot_free(p);
}

struct elf64_ehdr {
	u8 e_ident[16];
	u16 e_type, e_machine;
	u32 e_version;
	u64 e_entry, e_phoff, e_shoff;
	u32 e_flags;
	u16 e_ehsize, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
};
struct elf64_phdr {
	u32 p_type, p_flags;
	u64 p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_align;
};
static_assert(sizeof(elf64_ehdr) == 64 && sizeof(elf64_phdr) == 56);
#define PT_LOAD 1

static const char *xz_result_message(lzma_ret ret)
{
	switch (ret) {
	case LZMA_MEM_ERROR:
		return "XZ decompressor ran out of memory";
	case LZMA_FORMAT_ERROR:
		return "Input is not in the XZ format (wrong magic bytes)";
	case LZMA_OPTIONS_ERROR:
		return "Input was encoded with settings that are not supported by this XZ decoder";
	case LZMA_DATA_ERROR:
	case LZMA_BUF_ERROR:
		return "XZ-compressed data is corrupt";
	default:
		return "Bug in the XZ decompressor";
	}
}

unsigned long unpack_kernel_image(u8 *output, unsigned long virt_addr, boot_error_cb error)
{
	lzma_allocator allocator = { lzma_boot_alloc, lzma_boot_free, nullptr };
	lzma_stream strm = LZMA_STREAM_INIT;
	elf64_ehdr ehdr;
	elf64_phdr *phdrs;
	lzma_ret ret;

	(void)virt_addr;
	boot_relocate();
	if (!heap_ptr)
		boot_heap_init(reinterpret_cast<unsigned long>(boot_heap), boot_heap_size);

	strm.allocator = &allocator;
	ret = lzma_stream_decoder(&strm, UINT64_MAX, 0);
	if (ret != LZMA_OK) {
		error("XZ decompressor ran out of memory");
		return ~0UL;
	}
	strm.next_in = input_data;
	strm.avail_in = input_len;
	strm.next_out = output;
	strm.avail_out = SIZE_MAX - reinterpret_cast<unsigned long>(output);
	ret = lzma_code(&strm, LZMA_FINISH);
	lzma_end(&strm);
	if (ret != LZMA_STREAM_END) {
		error(xz_result_message(ret));
		return ~0UL;
	}

	memcpy(&ehdr, output, sizeof(ehdr));
	if (ehdr.e_ident[0] != 0x7f || ehdr.e_ident[1] != 'E' || ehdr.e_ident[2] != 'L' ||
	    ehdr.e_ident[3] != 'F')
		boot_error("Kernel is not a valid ELF file");

	boot_putstr("Parsing ELF... ");
	phdrs = static_cast<elf64_phdr *>(boot_malloc(sizeof(*phdrs) * ehdr.e_phnum));
	if (!phdrs)
		boot_error("Failed to allocate space for phdrs");
	memcpy(phdrs, output + ehdr.e_phoff, sizeof(*phdrs) * ehdr.e_phnum);

	for (unsigned int i = 0; i < ehdr.e_phnum; i++) {
		const elf64_phdr *ph = &phdrs[i];
		if (ph->p_type != PT_LOAD)
			continue;
		if (ph->p_align % MIN_KERNEL_ALIGN)
			boot_error("Alignment of LOAD segment isn't multiple of 2MB");
		memmove(output + (ph->p_paddr - LOAD_PHYSICAL_ADDR), output + ph->p_offset,
			ph->p_filesz);
	}
	boot_free(phdrs);
	return ehdr.e_entry - LOAD_PHYSICAL_ADDR;
}

unsigned long boot_heap_current(void)
{
	return heap_ptr;
}

}
