/* Firmware memory-map entry types and the packed entry of the boot-parameter block. */
#pragma once

#include <uapi/vorex/types.h>

#define E820_MAX_ENTRIES_ZEROPAGE 128

enum e820_type : __u32 {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
};

/* One memory-map entry as the BIOS returns it and as boot_params stores it. */
struct boot_e820_entry {
	__u64 addr;
	__u64 size;
	__u32 type;
} __attribute__((__packed__));

static_assert(sizeof(struct boot_e820_entry) == 20);
