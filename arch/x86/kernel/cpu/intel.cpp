// The Intel vendor description: selected by the CPUID vendor string "GenuineIntel".
#include "cpu.h"

static const struct cpu_dev intel_cpu_dev = {
	.c_vendor = "Intel",
	.c_ident = { "GenuineIntel", nullptr },
	.c_early_init = early_init_intel,
	.c_bsp_init = bsp_init_intel,
	.c_init = init_intel,
	.c_identify = nullptr,
	.c_detect_tlb = intel_detect_tlb,
	.c_x86_vendor = X86_VENDOR_INTEL,
};

cpu_dev_register(intel_cpu_dev, 1);
