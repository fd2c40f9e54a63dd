// Seam: the platform's start-up hooks, until hypervisor detection exists:
// every memory hook does nothing, as on bare hardware.
#include <asm/x86_init.h>
#include <vorex/compiler.h>

#include "../mm/mm_internal.h"

static void x86_init_noop(void) {}

__weak struct x86_init_ops x86_init = {
	.hyper = {
		.init_after_bootmem = x86_init_noop,
		.init_mem_mapping = x86_init_noop,
	},
};

// Run-time hooks: the defaults of bare hardware.
static bool is_private_mmio_noop(u64 addr)
{
	return false;
}

__weak struct x86_platform_ops x86_platform = {
	.is_untracked_pat_range = is_ISA_range,
	.is_private_mmio = is_private_mmio_noop,
};
