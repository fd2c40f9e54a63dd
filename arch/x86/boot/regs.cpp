/* BIOS call register block defaults and the setup's port operations. */
#include "boot.h"

struct port_io_ops pio_ops;

static u8 default_inb(u16 port) { return inb(port); }
static void default_outb(u8 v, u16 port) { outb(v, port); }
static void default_outw(u16 v, u16 port) { outw(v, port); }

void init_default_io_ops(void)
{
	pio_ops.f_inb = default_inb;
	pio_ops.f_outb = default_outb;
	pio_ops.f_outw = default_outw;
}

void initregs(struct bios_register_block *reg)
{
	memset(reg, 0, sizeof(*reg));
	reg->eflags |= X86_EFLAGS_CF;
	reg->ds = ds();
	reg->es = ds();
	reg->fs = fs();
	reg->gs = 0;
	asm("movw %%gs,%0" : "=rm"(reg->gs));
}
