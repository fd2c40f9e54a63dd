/* Run-time platform hooks that memory-type and I/O-mapping code ask. */
#pragma once

#include <vorex/types.h>

struct x86_platform_ops {
	/* The range is never tracked by PAT (default: inside the ISA hole). */
	bool (*is_untracked_pat_range)(u64 start, u64 end);
	/* The hypervisor treats the MMIO address as private (encrypted). */
	bool (*is_private_mmio)(u64 addr);
};
extern struct x86_platform_ops x86_platform;

#define ISA_START_ADDRESS	0xa0000
#define ISA_END_ADDRESS		0x100000UL

static inline bool is_ISA_range(u64 s, u64 e)
{
	return s >= ISA_START_ADDRESS && e <= ISA_END_ADDRESS;
}
