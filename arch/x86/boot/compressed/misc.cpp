/*
 * Decompressor main line: console output and extract_kernel.
 */
#include "misc.h"
#include "io.h"

extern "C" {

struct boot_params *boot_params_ptr;
struct port_access_ops pio_ops;

/*
 * Console parameters live in initialised data: the paging switch may print
 * before the zero-filled area is cleared, and must then find the console off
 * rather than whatever the loader left there.
 */
__attribute__((section(".data"))) int serial_console_port = 0;
__attribute__((section(".data"))) static u8 *vidmem = nullptr;
__attribute__((section(".data"))) static u16 vidport = 0;
__attribute__((section(".data"))) static unsigned int lines = 0, cols = 0;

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
	if (boot_heap_current() >= (1UL << 46))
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
