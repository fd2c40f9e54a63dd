/*
 * Decompressor main line: console output, the boot heap, unpacking of the
 * XZ-compressed kernel image and placement of its ELF segments.
 */
#include "misc.h"
#include "io.h"
#include <lzma.h>

extern "C" {

struct boot_params *boot_params_ptr;
int serial_console_port;
struct port_access_ops pio_ops;

/* VGA text console. */
static u8 *vidmem;
static u16 vidport;
static unsigned int lines, cols;

static u8 default_in_byte(u16 port) { return inb(port); }
static void default_out_byte(u8 v, u16 port) { outb(v, port); }
static void default_out_word(u16 v, u16 port) { outw(v, port); }

void init_default_io_ops(void)
{
	pio_ops.in_byte = default_in_byte;
	pio_ops.out_byte = default_out_byte;
	pio_ops.out_word = default_out_word;
}

void serial_putchar(int ch)
{
	unsigned int timeout = 0xffff;

	while ((pio_ops.in_byte(serial_console_port + 5) & 0x20) == 0 && --timeout)
		cpu_relax();
	pio_ops.out_byte(static_cast<u8>(ch), serial_console_port);
}

static void scroll(void)
{
	unsigned int i;

	memmove(vidmem, vidmem + cols * 2, (lines - 1) * cols * 2);
	for (i = (lines - 1) * cols * 2; i < lines * cols * 2; i += 2)
		vidmem[i] = ' ';
}

void boot_putstr(const char *s)
{
	const char *p;
	unsigned int x, y, pos;
	char c;

	if (serial_console_port) {
		for (p = s; *p; p++) {
			if (*p == '\n')
				serial_putchar('\r');
			serial_putchar(*p);
		}
	}
	if (!boot_params_ptr || lines == 0 || cols == 0)
		return;

	x = boot_params_ptr->screen_info.orig_x;
	y = boot_params_ptr->screen_info.orig_y;
	while ((c = *s++) != '\0') {
		if (c == '\n') {
			x = 0;
			if (++y >= lines) {
				scroll();
				y--;
			}
		} else {
			vidmem[(x + cols * y) * 2] = c;
			if (++x >= cols) {
				x = 0;
				if (++y >= lines) {
					scroll();
					y--;
				}
			}
		}
	}
	boot_params_ptr->screen_info.orig_x = x;
	boot_params_ptr->screen_info.orig_y = y;

	pos = (x + cols * y) * 2;
	pio_ops.out_byte(14, vidport);
	pio_ops.out_byte(0xff & (pos >> 9), vidport + 1);
	pio_ops.out_byte(15, vidport);
	pio_ops.out_byte(0xff & (pos >> 1), vidport + 1);
}

void boot_putnum(unsigned long long v, int base, int min_digits)
{
	static const char digits[] = "0123456789abcdef";
	char buf[70];
	char *p = buf + sizeof(buf) - 1;
	int n = 0;

	*p = '\0';
	do {
		*--p = digits[v % base];
		v /= base;
		n++;
	} while (v || n < min_digits);
	boot_putstr(p);
}

void boot_puthex(unsigned long long v)
{
	boot_putnum(v, 16, 16);
}

void boot_putdec(unsigned long long v)
{
	boot_putnum(v, 10, 1);
}

void boot_warn(const char *m)
{
	boot_putstr("\n\n");
	boot_putstr(m);
	boot_putstr("\n\n");
}

void boot_error(const char *m)
{
	boot_warn(m);
	boot_putstr(" -- System halted");
	for (;;)
		asm volatile("hlt");
}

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

/* The heap area inside the image; its size follows the dictionary the build compresses with. */
extern u8 boot_heap[];
extern const unsigned long boot_heap_size;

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

unsigned long boot_output_address(unsigned long load_addr, unsigned long kernel_alignment)
{
	unsigned long o = (load_addr + kernel_alignment - 1) & ~(kernel_alignment - 1);

	return o < LOAD_PHYSICAL_ADDR ? LOAD_PHYSICAL_ADDR : o;
}

static void print_value(const char *label, unsigned long v)
{
	boot_putstr(label);
	boot_puthex(v);
	boot_putstr("\n");
}

[[noreturn]] static void boot_error_cb_fn(const char *m)
{
	boot_error(m);
}

unsigned long extract_kernel(struct boot_params *bp, u8 *output)
{
	unsigned long needed_size, entry_offset;
	int on, off;

	boot_params_ptr = bp;
	bp->hdr.loadflags &= ~KASLR_FLAG;

	on = boot_cmdline_flag("mem_encrypt=on");
	off = boot_cmdline_flag("mem_encrypt=off");
	if (on > off)
		bp->hdr.xloadflags |= XLF_MEM_ENCRYPTION;

	sanitize_boot_params(bp);

	if (bp->screen_info.orig_video_mode == 7) {
		vidmem = reinterpret_cast<u8 *>(0xb0000);
		vidport = 0x3b4;
	} else {
		vidmem = reinterpret_cast<u8 *>(0xb8000);
		vidport = 0x3d4;
	}
	lines = bp->screen_info.orig_video_lines;
	cols = bp->screen_info.orig_video_cols;

	init_default_io_ops();
	detect_tdx_guest();
	init_serial_console();

	bp->acpi_rsdp_addr = find_rsdp_address();
	boot_putstr("early console in extract_kernel\n");

	boot_heap_init(reinterpret_cast<unsigned long>(boot_heap), boot_heap_size);

	needed_size = output_len > kernel_total_size ? output_len : kernel_total_size;
	needed_size = (needed_size + MIN_KERNEL_ALIGN - 1) & ~(unsigned long)(MIN_KERNEL_ALIGN - 1);

	print_value("input_data: 0x", reinterpret_cast<unsigned long>(input_data));
	print_value("input_len: 0x", input_len);
	print_value("output: 0x", reinterpret_cast<unsigned long>(output));
	print_value("output_len: 0x", output_len);
	print_value("kernel_total_size: 0x", kernel_total_size);
	print_value("needed_size: 0x", needed_size);
	print_value("trampoline_32bit: 0x", trampoline_32bit);

	if (reinterpret_cast<unsigned long>(output) & (MIN_KERNEL_ALIGN - 1))
		boot_error("Destination physical address inappropriately aligned");
	if (heap_ptr >= (1UL << 46))
		boot_error("Destination address too large");
	if (LOAD_PHYSICAL_ADDR + needed_size > KERNEL_IMAGE_SIZE)
		boot_error("Destination virtual address is beyond the kernel mapping area");

	boot_putstr("\nDecompressing Vorex... ");
	if (find_unaccepted_table()) {
		boot_putstr("Accepting memory... ");
		accept_marked_memory(reinterpret_cast<unsigned long>(output), needed_size);
	}

	entry_offset = unpack_kernel_image(output, LOAD_PHYSICAL_ADDR, boot_error_cb_fn);

	boot_putstr("done.\nBooting the kernel (entry_offset: 0x");
	boot_puthex(entry_offset);
	boot_putstr(").\n");

	drop_early_idt();
	if (early_nmi_count) {
		boot_putstr("Spurious early NMIs ignored: ");
		boot_putdec(early_nmi_count);
		boot_putstr("\n");
	}
	return reinterpret_cast<unsigned long>(output) + entry_offset;
}

}
