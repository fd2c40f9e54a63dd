// Seam: the platform's start-up hooks, until hypervisor detection exists:
// every memory hook does nothing, as on bare hardware.
#include <vorex/compiler.h>

#include "../mm/mm_internal.h"

static void x86_init_noop(void) {}

__weak struct x86_init_ops x86_init = {
	.hyper = {
		.init_after_bootmem = x86_init_noop,
		.init_mem_mapping = x86_init_noop,
	},
};
