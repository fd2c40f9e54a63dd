// Host model of the processor state that start-up code touches: control
// registers, descriptor-table registers and HLT (see asm/special_insns.h).
#include <cstdio>
#include <cstdlib>

#include "host_shim.h"

#include <asm/special_insns.h>

unsigned long host_cr0, host_cr2, host_cr3, host_cr4;
struct desc_ptr host_idtr, host_gdtr;

static void (*halt_hook)(void);

void host_set_halt_hook(void (*hook)(void))
{
	halt_hook = hook;
}

void host_halt(void)
{
	if (halt_hook)
		halt_hook();
	fprintf(stderr, "host: HLT with no halt hook set\n");
	abort();
}
