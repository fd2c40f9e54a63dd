// Early boot consoles: a polled 8250/16550 UART (port I/O, 32-bit MMIO or a
// PCI serial card) or VGA text memory, selected by "earlyprintk=".
#include <asm/early_printk.h>
#include <asm/io.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <vorex/console.h>
#include <vorex/init.h>
#include <vorex/kstrtox.h>
#include <vorex/printk.h>
#include <vorex/string.h>

// 8250 registers and bits.
enum : int {
	TXR = 0,	// transmit
	DLL = 0,	// divisor latch low
	IER = 1,	// interrupt enable
	DLH = 1,	// divisor latch high
	FCR = 2,	// FIFO control
	LCR = 3,	// line control
	MCR = 4,	// modem control
	LSR = 5,	// line status
};
static constexpr unsigned int XMTRDY = 0x20;	// transmit holding register empty
static constexpr unsigned int DLAB = 0x80;	// divisor latch access
static constexpr unsigned long DEFAULT_BAUD = 9600;

unsigned long kexec_debug_uart_port;
unsigned long kexec_debug_uart_mmio32;


unsigned long early_uart_base = 0x3f8;

static unsigned int io_serial_in(unsigned long addr, int offset)
{
	return inb(u16(addr + offset));
}

static void io_serial_out(unsigned long addr, int offset, int value)
{
	outb(u8(value), u16(addr + offset));
}

static unsigned int mem32_serial_in(unsigned long addr, int offset)
{
	return *reinterpret_cast<volatile u32 *>(addr + (offset << 2));
}

static void mem32_serial_out(unsigned long addr, int offset, int value)
{
	*reinterpret_cast<volatile u32 *>(addr + (offset << 2)) = u32(value);
}

// The UART accessors: port I/O by default, 32-bit MMIO when selected.
// (Plain pointers until run-time patched calls exist.)
static unsigned int (*serial_in)(unsigned long addr, int offset) = io_serial_in;
static void (*serial_out)(unsigned long addr, int offset, int value) = io_serial_out;

static void early_serial_putc(unsigned char ch)
{
	unsigned int timeout = 0xffff;
	while ((serial_in(early_uart_base, LSR) & XMTRDY) == 0 && --timeout)
		cpu_relax();
	serial_out(early_uart_base, TXR, ch);
}

void early_serial_write(struct console *con, const char *s, unsigned int n)
{
	while (n-- > 0 && *s) {
		if (*s == '\n')
			early_serial_putc('\r');
		early_serial_putc(*s);
		s++;
	}
}

static void __init early_serial_hw_init(unsigned int divisor)
{
	serial_out(early_uart_base, LCR, 0x3);	// 8n1
	serial_out(early_uart_base, IER, 0);	// no interrupts
	serial_out(early_uart_base, FCR, 0);	// no FIFO
	serial_out(early_uart_base, MCR, 0x3);	// DTR + RTS

	unsigned int c = serial_in(early_uart_base, LCR);
	serial_out(early_uart_base, LCR, c | DLAB);
	serial_out(early_uart_base, DLL, divisor & 0xff);
	serial_out(early_uart_base, DLH, (divisor >> 8) & 0xff);
	serial_out(early_uart_base, LCR, c & ~DLAB);

	if (serial_in == io_serial_in)
		kexec_debug_uart_port = early_uart_base;
}

// A baud rate above 115200 would give divisor 0, which no 8250 takes: the
// fastest rate is used instead.
static unsigned int baud_divisor(unsigned long baud)
{
	unsigned long d = 115200 / baud;
	return d ? d : 1;
}

static unsigned long parse_baud(const char *s)
{
	char *e;
	unsigned long baud = simple_strtoull(s, &e, 0);
	if (baud == 0 || s == e)
		baud = DEFAULT_BAUD;
	return baud;
}

// [","] [port] [","] [baud]: port "0x" hex, or ["ttyS"] n (0 or 1).
void __init early_serial_init(const char *s)
{
	if (*s == ',')
		++s;

	if (*s) {
		char *e;
		if (!strncmp(s, "0x", 2)) {
			early_uart_base = simple_strtoul(s, &e, 16);
		} else {
			static const unsigned long bases[] = { 0x3f8, 0x2f8 };
			if (!strncmp(s, "ttyS", 4))
				s += 4;
			unsigned long port = simple_strtoul(s, &e, 10);
			if (port > 1 || s == e)
				port = 0;
			early_uart_base = bases[port];
		}
		s += strcspn(s, ",");
		if (*s == ',')
			s++;
	}

	early_serial_hw_init(baud_divisor(*s ? parse_baud(s) : DEFAULT_BAUD));
}

static void __init use_mmio32(unsigned long base)
{
	early_uart_base = base;
	serial_in = mem32_serial_in;
	serial_out = mem32_serial_out;
}

// Seam: the early fixmap mapping does not exist yet. The direct map is
// mapped on demand by the early page-fault handler, so the region is used
// through it.
static unsigned long __init early_ioremap_seam(unsigned long phys, unsigned long size)
{
	return page_offset_base + phys;
}

// "mmio32" [","] ["0x" address [","]] ("nocfg" | baud)
static void __init early_mmio_serial_init(const char *s)
{
	if (*s == ',')
		s++;
	if (!strncmp(s, "0x", 2)) {
		char *e;
		unsigned long membase = simple_strtoul(s, &e, 16);
		use_mmio32(early_ioremap_seam(membase, PAGE_SIZE));
		s += strcspn(s, ",");
		if (*s == ',')
			s++;
	}
	if (!strncmp(s, "nocfg", 5))
		return;
	early_serial_hw_init(baud_divisor(parse_baud(s)));
}

// Seam: type-1 PCI configuration access (address port 0xcf8, data 0xcfc)
// until the early PCI helpers exist.
static u32 __init pci_conf1_read32(u8 bus, u8 slot, u8 func, u8 offset)
{
	outl(0x80000000u | (bus << 16) | (slot << 11) | (func << 8) | (offset & 0xfc), 0xcf8);
	return inl(0xcfc);
}

static void __init pci_conf1_write16(u8 bus, u8 slot, u8 func, u8 offset, u16 val)
{
	outl(0x80000000u | (bus << 16) | (slot << 11) | (func << 8) | (offset & 0xfc), 0xcf8);
	u32 v = inl(0xcfc);
	unsigned int shift = (offset & 2) * 8;
	v = (v & ~(0xffffu << shift)) | (u32(val) << shift);
	outl(0x80000000u | (bus << 16) | (slot << 11) | (func << 8) | (offset & 0xfc), 0xcf8);
	outl(v, 0xcfc);
}

static constexpr u8 PCI_COMMAND = 0x04;
static constexpr u16 PCI_COMMAND_IO = 0x1;
static constexpr u16 PCI_COMMAND_MEMORY = 0x2;
static constexpr u8 PCI_CLASS_REVISION = 0x08;
static constexpr u8 PCI_BASE_ADDRESS_0 = 0x10;
static constexpr u16 PCI_CLASS_COMMUNICATION_SERIAL = 0x0700;
static constexpr u16 PCI_CLASS_COMMUNICATION_MODEM = 0x0703;

// "pciserial" [","] ["force,"] bus ":" slot "." function [","] ["nocfg" | baud]
static void __init early_pci_serial_init(const char *s)
{
	bool force = false;
	char *e;

	if (*s == ',')
		++s;
	if (*s == 0)
		return;

	if (!strncmp(s, "force,", 6)) {
		force = true;
		s += 6;
	}

	u8 bus = u8(simple_strtoul(s, &e, 16));
	s = e;
	if (*s != ':')
		return;
	++s;
	u8 slot = u8(simple_strtoul(s, &e, 16));
	s = e;
	if (*s != '.')
		return;
	++s;
	u8 func = u8(simple_strtoul(s, &e, 16));
	s = e;

	if (*s == ',')
		s++;

	u16 cmdreg = u16(pci_conf1_read32(bus, slot, func, PCI_COMMAND));
	u32 classcode = pci_conf1_read32(bus, slot, func, PCI_CLASS_REVISION);
	u32 bar0 = pci_conf1_read32(bus, slot, func, PCI_BASE_ADDRESS_0);

	// A 16550-compatible serial or modem controller, unless forced.
	u16 cls = u16(classcode >> 16);
	u8 progif = u8(classcode >> 8);
	if ((cls != PCI_CLASS_COMMUNICATION_MODEM && cls != PCI_CLASS_COMMUNICATION_SERIAL) || progif != 0x02) {
		if (!force)
			return;
	}

	if (bar0 & 0x01) {
		early_uart_base = bar0 & ~0x3u;
		serial_in = io_serial_in;
		serial_out = io_serial_out;
		pci_conf1_write16(bus, slot, func, PCI_COMMAND, cmdreg | PCI_COMMAND_IO);
	} else {
		unsigned long phys = bar0 & ~0xfu;
		use_mmio32(early_ioremap_seam(phys, 0x10));
		kexec_debug_uart_mmio32 = phys;
		pci_conf1_write16(bus, slot, func, PCI_COMMAND, cmdreg | PCI_COMMAND_MEMORY);
	}

	if (strcmp(s, "nocfg") == 0)
		return;
	early_serial_hw_init(baud_divisor(parse_baud(s)));
}

// VGA text output.
static int vga_cols = 80;
static int vga_rows = 25;
static int current_ypos = 25, current_xpos;

static inline volatile u16 *vga_cell(int row, int col)
{
	return reinterpret_cast<volatile u16 *>(page_offset_base + 0xb8000) + vga_cols * row + col;
}

void early_vga_write(struct console *con, const char *str, unsigned int n)
{
	char c;
	while (n-- > 0 && (c = *str++) != '\0') {
		if (current_ypos >= vga_rows) {
			// Scroll up one row and blank the last.
			int k, j;
			for (k = 1, j = 0; k < vga_rows; k++, j++)
				for (int i = 0; i < vga_cols; i++)
					*vga_cell(j, i) = *vga_cell(k, i);
			for (int i = 0; i < vga_cols; i++)
				*vga_cell(j, i) = 0x720;
			current_ypos = vga_rows - 1;
		}
		if (c == '\n') {
			current_xpos = 0;
			current_ypos++;
		} else if (c != '\r') {
			*vga_cell(current_ypos, current_xpos++) = u16((0x7 << 8) | (unsigned char)c);
			if (current_xpos >= vga_cols) {
				current_xpos = 0;
				current_ypos++;
			}
		}
	}
}

struct console early_serial_console = {
	.name = "earlyser",
	.write = early_serial_write,
	.flags = CON_PRINTBUFFER,
	.index = -1,
};

struct console early_vga_console = {
	.name = "earlyvga",
	.write = early_vga_write,
	.flags = CON_PRINTBUFFER,
	.index = -1,
};

static void __init early_console_register(struct console *con, bool keep_early)
{
	if (con->index != -1) {
		printk(KERN_CRIT "ERROR: earlyprintk= %s already used\n", con->name);
		return;
	}
	early_console = con;
	if (keep_early)
		early_console->flags &= ~CON_BOOT;
	else
		early_console->flags |= CON_BOOT;
	register_console(early_console);
}

int __init setup_early_printk(char *buf)
{
	if (!buf)
		return 0;
	if (early_console)
		return 0;

	bool keep = strstr(buf, "keep") != nullptr;

	while (*buf != '\0') {
		if (!strncmp(buf, "mmio32", 6)) {
			early_mmio_serial_init(buf + 6);
			early_console_register(&early_serial_console, keep);
			buf += 6;
		}
		if (!strncmp(buf, "serial", 6)) {
			buf += 6;
			early_serial_init(buf);
			early_console_register(&early_serial_console, keep);
			if (!strncmp(buf, ",ttyS", 5))
				buf += 5;
		}
		if (!strncmp(buf, "ttyS", 4)) {
			early_serial_init(buf + 4);
			early_console_register(&early_serial_console, keep);
		}
		if (!strncmp(buf, "pciserial", 9)) {
			early_pci_serial_init(buf + 9);
			early_console_register(&early_serial_console, keep);
			buf += 9;
		}
		if (!strncmp(buf, "vga", 3) && boot_params.screen_info.orig_video_isVGA == 1) {
			vga_cols = boot_params.screen_info.orig_video_cols;
			vga_rows = boot_params.screen_info.orig_video_lines;
			current_ypos = boot_params.screen_info.orig_y;
			early_console_register(&early_vga_console, keep);
		}
		// "xen": the Xen boot console is not built.

		// A keyword may have carried the scan to the end of the value.
		if (*buf == '\0')
			break;
		buf++;
	}
	return 0;
}

early_param("earlyprintk", setup_early_printk);
