/* Match tables keyed on vendor, family, model, stepping, feature and core type. */
#pragma once

#include <vorex/types.h>

struct x86_cpu_id {
	u16 vendor;	/* X86_VENDOR_ANY: any */
	u16 family;	/* 0: any */
	u16 model;	/* 0: any */
	u16 steppings;	/* bit s accepts stepping s; 0: any */
	u16 feature;	/* capability the boot CPU must have; 0: any */
	u16 flags;	/* X86_CPU_ID_FLAG_ENTRY_VALID; a table ends at the first entry without it */
	u8 type;	/* core type; 0: any */
	unsigned long driver_data;
};

#define X86_VENDOR_ANY			0xffff
#define X86_FAMILY_ANY			0
#define X86_MODEL_ANY			0
#define X86_STEPPING_ANY		0
#define X86_FEATURE_ANY			0
#define X86_CPU_TYPE_ANY		0
#define X86_CPU_ID_FLAG_ENTRY_VALID	1

/* A valid row; fields not given are "any". */
#define X86_MATCH(v, fam, mod, steps, feat, data)                                               \
	{ .vendor = (u16)(v), .family = (u16)(fam), .model = (u16)(mod), .steppings = (u16)(steps), \
	  .feature = (u16)(feat), .flags = X86_CPU_ID_FLAG_ENTRY_VALID, .type = 0,                  \
	  .driver_data = (unsigned long)(data) }

const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match);
bool x86_match_min_microcode_rev(const struct x86_cpu_id *table);
