/* Memory detection through the BIOS: E820 map, E801 and AH=0x88. */
#include "boot.h"

#define SMAP 0x534d4150	/* "SMAP" */

/* The BIOS writes each entry here (ES:DI); static keeps it off the stack. */
static struct boot_e820_entry e820_buf;

static void detect_memory_e820(void)
{
	struct boot_e820_entry *desc = boot_params.e820_table;
	struct bios_register_block ireg, oreg;
	int count = 0;

	initregs(&ireg);
	ireg.ax = 0xe820;
	ireg.cx = sizeof(e820_buf);
	ireg.edx = SMAP;
	ireg.di = (size_t)&e820_buf;

	do {
		call_bios_interrupt(0x15, &ireg, &oreg);
		ireg.ebx = oreg.ebx;	/* continuation for the next call */

		if (oreg.eflags & X86_EFLAGS_CF)
			break;
		/* A BIOS that stops answering "SMAP" mid-way cannot be trusted at all. */
		if (oreg.eax != SMAP) {
			count = 0;
			break;
		}
		*desc++ = e820_buf;
		count++;
	} while (ireg.ebx && count < (int)ARRAY_SIZE(boot_params.e820_table));

	boot_params.e820_entries = count;
}

static void detect_memory_e801(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ax = 0xe801;
	call_bios_interrupt(0x15, &ireg, &oreg);
	if (oreg.eflags & X86_EFLAGS_CF)
		return;

	if (oreg.cx || oreg.dx) {
		oreg.ax = oreg.cx;
		oreg.bx = oreg.dx;
	}
	if (oreg.ax > 15 * 1024) {
		return;		/* bogus */
	} else if (oreg.ax == 15 * 1024) {
		boot_params.alt_mem_k = (oreg.bx << 6) + oreg.ax;
	} else {
		boot_params.alt_mem_k = oreg.ax;
	}
}

static void detect_memory_88(void)
{
	struct bios_register_block ireg, oreg;

	initregs(&ireg);
	ireg.ah = 0x88;
	call_bios_interrupt(0x15, &ireg, &oreg);
	boot_params.screen_info.ext_mem_k = oreg.ax;
}

void detect_memory(void)
{
	detect_memory_e820();
	detect_memory_e801();
	detect_memory_88();
}
