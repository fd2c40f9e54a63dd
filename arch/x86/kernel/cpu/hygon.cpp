// The Hygon vendor description: selected by the CPUID vendor string "HygonGenuine".
#include "cpu.h"

static const struct cpu_dev hygon_cpu_dev = {
	.c_vendor = "Hygon",
	.c_ident = { "HygonGenuine", nullptr },
	.c_early_init = early_init_hygon,
	.c_bsp_init = bsp_init_hygon,
	.c_init = init_hygon,
	.c_identify = nullptr,
	.c_detect_tlb = cpu_detect_tlb_hygon,
	.c_x86_vendor = X86_VENDOR_HYGON,
};

cpu_dev_register(hygon_cpu_dev, 3);
