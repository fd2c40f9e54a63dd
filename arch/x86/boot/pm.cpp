/* Leaving real mode: interrupts and NMI off, A20 on, PIC masked, GDT/IDT, jump. */
#include "boot.h"

static void realmode_switch_hook(void)
{
	if (boot_params.hdr.realmode_swtch) {
		asm volatile("lcallw *%0" : : "m"(boot_params.hdr.realmode_swtch) : "eax", "ebx", "ecx", "edx");
	} else {
		asm volatile("cli");
		outb(0x80, 0x70);	/* NMI off */
		io_delay();
	}
}

static void reset_coprocessor(void)
{
	outb(0, 0xf0);
	io_delay();
	outb(0, 0xf1);
	io_delay();
}

static void mask_all_interrupts(void)
{
	outb(0xff, 0xa1);	/* slave */
	io_delay();
	outb(0xfb, 0x21);	/* master, except the cascade */
	io_delay();
}

struct gdt_ptr {
	u16 len;
	u32 ptr;
} __attribute__((packed));

static void setup_idt(void)
{
	static const struct gdt_ptr null_idt = { 0, 0 };

	asm volatile("lidtl %0" : : "m"(null_idt));
}

static void setup_gdt(void)
{
	/* 16-byte aligned for the processor's sake. */
	static const u64 boot_gdt[] __attribute__((aligned(16))) = {
		0,
		0,
		0x00cf9b000000ffffULL,	/* 0x10: 32-bit code */
		0x00cf93000000ffffULL,	/* 0x18: data */
		0x0000890010000067ULL,	/* 0x20: 32-bit TSS, base 4096, limit 103 */
	};
	static struct gdt_ptr gdt;

	gdt.len = sizeof(boot_gdt) - 1;
	gdt.ptr = (u32)(size_t)&boot_gdt + (ds() << 4);
	asm volatile("lgdtl %0" : : "m"(gdt));
}

void go_to_protected_mode(void)
{
	realmode_switch_hook();
	if (enable_a20()) {
		puts("A20 gate not responding, unable to boot...\n");
		die();
	}
	reset_coprocessor();
	mask_all_interrupts();
	setup_idt();
	setup_gdt();
	protected_mode_jump(boot_params.hdr.code32_start, (u32)(size_t)&boot_params + (ds() << 4));
}
