/*
 * The firmware memory map (E820): the kernel's current table, edited as
 * boot code learns more about memory, and the table exactly as the firmware
 * gave it.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <uapi/asm/e820.h>

struct boot_params;
struct resource;

/* Room for the boot-parameter block's 128 entries plus setup_data extensions. */
#define E820_MAX_ENTRIES 1024

/* RAM below this is the legacy low memory of a machine without a usable map. */
#define LOWMEMSIZE 0x9f000ULL
#define HIGH_MEMORY 0x100000ULL

struct e820_entry {
	u64 addr;
	u64 size;
	enum e820_type type;
} __attribute__((__packed__));

struct e820_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES];
} __attribute__((__packed__));

static_assert(sizeof(struct e820_entry) == 20);

extern struct e820_table *e820_table;
extern struct e820_table *e820_table_firmware;

/* Queries. Type 0 matches any type. */
bool e820__mapped_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
int e820__get_entry_type(u64 start, u64 end);

/* Edits of the current table. */
void e820__range_add(u64 start, u64 size, enum e820_type type);
u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type);
u64 e820__range_update_table(struct e820_table *t, u64 start, u64 size,
			     enum e820_type old_type, enum e820_type new_type);

/* Sorts a table, resolves overlaps and merges neighbours of one type. */
int e820__update_table(struct e820_table *table);
void e820__print_table(const char *who);
void e820__update_table_print(void);

/* One past the highest page frame of RAM (below 4 GiB for the low form). */
unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);

/* Boot: read the map from the boot parameters, print it and hand RAM to
 * the boot memory allocator; reserve what the boot left in RAM. */
void e820__memory_setup(void);
void e820__memblock_setup(void);
void early_reserve_memory(void);
/* Builds the current table from a boot-parameter block; the name of the
 * source that was used ("BIOS-e820", "BIOS-e801" or "BIOS-88"). */
const char *e820__memory_setup_default(void);

/* Moves the tables out of boot-only memory before it is freed. */
void e820__reallocate_tables(void);

/* Trims a memory range offered for allocation off firmware-owned space. */
void arch_remove_reservations(struct resource *avail);

/* The map's ranges in the I/O memory tree: RAM-like ones claimed at once,
 * device-memory ones and the slack after RAM later. */
void e820__reserve_resources(void);
void e820__reserve_resources_late(void);
