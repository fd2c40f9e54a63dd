// Questions about the firmware memory map, and trimming of ranges offered
// to resource allocation off firmware-owned space.
#include <asm/e820.h>
#include <vorex/errno.h>
#include <vorex/ioport.h>
#include <vorex/printk.h>

/* Whether PCI may clip its windows by the map (the PCI setting). */
extern bool pci_use_e820;

// Whether the entry is of the type (any when 0) and overlaps [start, end).
static bool entry_meets(const struct e820_entry *entry, u64 start, u64 end, enum e820_type type)
{
	if (type && entry->type != type)
		return false;
	return entry->addr < end && entry->addr + entry->size > start;
}

static bool table_mapped_any(const struct e820_table *table, u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < table->nr_entries; i++) {
		if (entry_meets(&table->entries[i], start, end, type))
			return true;
	}
	return false;
}

bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type)
{
	return table_mapped_any(e820_table_firmware, start, end, type);
}

bool e820__mapped_any(u64 start, u64 end, enum e820_type type)
{
	return table_mapped_any(e820_table, start, end, type);
}

// The entry that completes the cover of [start, end), walking the sorted
// table and moving start past each entry that begins at or before it.
static const struct e820_entry *__e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (!entry_meets(entry, start, end, type))
			continue;
		if (entry->addr <= start)
			start = entry->addr + entry->size;
		if (start >= end)
			return entry;
	}
	return nullptr;
}

bool e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	return __e820__mapped_all(start, end, type) != nullptr;
}

int e820__get_entry_type(u64 start, u64 end)
{
	const struct e820_entry *entry = __e820__mapped_all(start, end, static_cast<enum e820_type>(0));
	return entry ? static_cast<int>(entry->type) : -EINVAL;
}

// Clip [*s, *e] against [a, b], keeping the larger side.
static void resource_clip(u64 *s, u64 *e, u64 a, u64 b)
{
	if (*e < a || *s > b)
		return;
	u64 low = *s < a ? a - *s : 0;
	u64 high = *e > b ? *e - b : 0;
	if (low > high)
		*e = a - 1;
	else
		*s = b + 1;
}

void arch_remove_reservations(struct resource *avail)
{
	if (!(avail->flags & IORESOURCE_MEM))
		return;

	// The firmware's area just below 4 GiB.
	resource_clip(&avail->start, &avail->end, 0xFFE00000ULL, 0xFFFFFFFFULL);

	if (!pci_use_e820)
		return;

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (!entry->size)
			continue;
		u64 a = entry->addr, b = entry->addr + entry->size - 1;
		u64 s = avail->start, e = avail->end;
		resource_clip(&avail->start, &avail->end, a, b);
		if (avail->start == s && avail->end == e)
			continue;
		printk(KERN_INFO "resource: avoiding allocation from e820 entry [mem %#010Lx-%#010Lx]\n", a, b);
		if (avail->start < avail->end)
			printk(KERN_INFO "resource: remaining [mem %pa-%pa] available\n", &avail->start, &avail->end);
	}
}
