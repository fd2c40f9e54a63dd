// The Centaur vendor description: selected by the CPUID vendor string "CentaurHauls".
#include "cpu.h"

static const struct cpu_dev centaur_cpu_dev = {
	.c_vendor = "Centaur",
	.c_ident = { "CentaurHauls", nullptr },
	.c_early_init = early_init_centaur,
	.c_bsp_init = nullptr,
	.c_init = init_centaur,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_CENTAUR,
};

cpu_dev_register(centaur_cpu_dev, 4);
