// The zhaoxin vendor description: selected by the CPUID vendor string "  Shanghai  ".
#include "cpu.h"

static const struct cpu_dev zhaoxin_cpu_dev = {
	.c_vendor = "zhaoxin",
	.c_ident = { "  Shanghai  ", nullptr },
	.c_early_init = early_init_zhaoxin,
	.c_bsp_init = nullptr,
	.c_init = init_zhaoxin,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_ZHAOXIN,
};

cpu_dev_register(zhaoxin_cpu_dev, 5);
