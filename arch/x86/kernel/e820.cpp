// Questions about the firmware memory map, and trimming of ranges offered
// to resource allocation off firmware-owned space.
#include <asm/e820.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/memblock.h>
#include <vorex/const.h>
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

/* One resource per entry of the current table, registered at boot. */
static struct resource *e820_res;

static const char *__init e820_type_to_string(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_RAM: return "System RAM";
	case E820_TYPE_ACPI: return "ACPI Tables";
	case E820_TYPE_NVS: return "ACPI Non-volatile Storage";
	case E820_TYPE_UNUSABLE: return "Unusable memory";
	case E820_TYPE_PMEM: return "Persistent Memory";
	case E820_TYPE_RESERVED:
	default: return "Reserved";
	}
}

static unsigned long __init e820_type_to_iomem_type(const struct e820_entry *entry)
{
	return entry->type == E820_TYPE_RAM ? IORESOURCE_SYSTEM_RAM : IORESOURCE_MEM;
}

static unsigned long __init e820_type_to_iores_desc(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_ACPI: return IORES_DESC_ACPI_TABLES;
	case E820_TYPE_NVS: return IORES_DESC_ACPI_NV_STORAGE;
	case E820_TYPE_PMEM: return IORES_DESC_PERSISTENT_MEMORY;
	case E820_TYPE_RESERVED: return IORES_DESC_RESERVED;
	default: return IORES_DESC_NONE;
	}
}

// Claimed now: everything below 1 MiB (legacy ROM shadows and MMIO) and all
// RAM-like ranges. Reserved and persistent ranges may hold device windows;
// they are registered late, not busy, so bus code can place BARs below them.
static bool __init do_mark_busy(enum e820_type type, const struct resource *res)
{
	if (res->start < (1ULL << 20))
		return true;

	switch (type) {
	case E820_TYPE_RESERVED:
	case E820_TYPE_PMEM:
		return false;
	default:
		return true;
	}
}

void __init e820__reserve_resources(void)
{
	struct resource *res;

	res = static_cast<struct resource *>(
		__memblock_alloc_or_panic(sizeof(*res) * e820_table->nr_entries, 64, __func__));
	e820_res = res;

	for (u32 i = 0; i < e820_table->nr_entries; i++, res++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		u64 end = entry->addr + entry->size - 1;

		res->start = entry->addr;
		res->end = end;
		res->name = e820_type_to_string(entry);
		res->flags = e820_type_to_iomem_type(entry);
		res->desc = e820_type_to_iores_desc(entry);

		if (do_mark_busy(entry->type, res)) {
			res->flags |= IORESOURCE_BUSY;
			insert_resource(&iomem_resource, res);
		}
	}
}

// The slack between the end of a RAM range and a round boundary is often
// taken by the chipset; keep it from device allocations.
static u64 __init ram_alignment(resource_size_t pos)
{
	unsigned long mb = pos >> 20;

	/* To 64 KiB in the first megabyte. */
	if (!mb)
		return 64 * 1024;
	/* To 1 MiB in the first 16 MiB. */
	if (mb < 16)
		return 1024 * 1024;
	/* To 64 MiB for anything above that. */
	return 64 * 1024 * 1024;
}

void __init e820__reserve_resources_late(void)
{
	struct resource *res = e820_res;

	/* The device-memory ranges left out at first, not busy. */
	for (u32 i = 0; i < e820_table->nr_entries; i++, res++) {
		if (!res->parent && res->end)
			insert_resource_expand_to_fit(&iomem_resource, res);
	}

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		u64 start, end;

		if (entry->type != E820_TYPE_RAM)
			continue;

		start = entry->addr + entry->size;
		end = ALIGN(start, ram_alignment(start)) - 1;
		if (start >= end)
			continue;

		printk(KERN_DEBUG "e820: reserve RAM buffer [mem %#010llx-%#010llx]\n", start, end);
		reserve_region_with_split(&iomem_resource, start, end, "RAM buffer");
	}
}
