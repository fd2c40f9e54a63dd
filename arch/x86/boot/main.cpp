/* Real-mode setup main line: build boot_params, query the BIOS, enter protected mode. */
#include "boot.h"

struct boot_params boot_params __attribute__((aligned(16)));
char *HEAP = _end;
char *setup_heap_end = _end;

static void copy_boot_params(void)
{
	struct old_cmdline {
		u16 cl_magic;
		u16 cl_offset;
	};
	const struct old_cmdline *oldcmd = (const struct old_cmdline *)OLD_CL_ADDRESS;

	memcpy(&boot_params.hdr, &hdr, sizeof(hdr));
	if (!boot_params.hdr.cmd_line_ptr && oldcmd->cl_magic == OLD_CL_MAGIC) {
		/* Old command-line protocol: a 16-bit offset into a segment. */
		u16 cmdline_seg;

		if (oldcmd->cl_offset < boot_params.hdr.setup_move_size)
			cmdline_seg = ds();
		else
			cmdline_seg = 0x9000;
		boot_params.hdr.cmd_line_ptr = (cmdline_seg << 4) + oldcmd->cl_offset;
	}
}

static void keyboard_init(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x02;		/* shift flags */
	call_bios_interrupt(0x16, &ireg, &oreg);
	boot_params.kbd_status = oreg.al;

	ireg.ax = 0x0305;	/* fastest repeat, shortest delay */
	call_bios_interrupt(0x16, &ireg, nullptr);
}

static void query_ist(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0xe980;
	ireg.edx = 0x47534943;	/* "GSIC" */
	call_bios_interrupt(0x15, &ireg, &oreg);
	boot_params.ist_info.signature = oreg.eax;
	boot_params.ist_info.command = oreg.ebx;
	boot_params.ist_info.event = oreg.ecx;
	boot_params.ist_info.perf_level = oreg.edx;
}

static void set_bios_mode(void)
{
	struct bios_register_block ireg;

	initregs(&ireg);
	ireg.ax = 0xec00;
	ireg.bx = 2;		/* long mode */
	call_bios_interrupt(0x15, &ireg, nullptr);
}

static void init_heap(void)
{
	char *stack_end;

	if (boot_params.hdr.loadflags & CAN_USE_HEAP) {
		asm("leal %n1(%%esp),%0" : "=r"(stack_end) : "i"(0x400));
		setup_heap_end = (char *)((size_t)boot_params.hdr.heap_end_ptr + 0x200);
		if (setup_heap_end > stack_end)
			setup_heap_end = stack_end;
	} else {
		puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
	}
}

void die(void)
{
	for (;;)
		asm volatile("hlt");
}

extern "C" [[noreturn]] void real_mode_main(void)
{
	init_default_io_ops();
	copy_boot_params();
	init_serial_console();
	if (cmdline_find_option_bool("debug") > 0)
		puts("early console in setup code\n");
	init_heap();

	if (validate_cpu()) {
		puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
		die();
	}
	set_bios_mode();
	detect_memory();
	keyboard_init();
	if (setup_cpu_level() >= 6)
		query_ist();
	set_video();
	go_to_protected_mode();
}
