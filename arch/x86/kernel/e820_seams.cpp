// The firmware memory map as the architecture's set-up code builds it,
// until that code exists: the current and firmware tables from the
// boot-parameter block and its setup_data extension, the table edits,
// printing, the RAM frame limits, registration with the boot memory
// allocator, the boot-time reservations and the early break area.
//
// What the loader hands over is not trusted: the entry count is clamped,
// the setup_data chain is walked a bounded number of steps, a map without
// RAM falls back to the BIOS memory sizes, and a machine without RAM above
// 1 MiB stops with a clear message.
#include <asm/e820.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/bug.h>
#include <vorex/init.h>
#include <vorex/memblock.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sort.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

static struct e820_table e820_table_init;
static struct e820_table e820_table_firmware_init;

struct e820_table *e820_table = &e820_table_init;
struct e820_table *e820_table_firmware = &e820_table_firmware_init;

/* Upper bound of the setup_data chain: a loop or a corrupted link ends the walk. */
static constexpr unsigned int SETUP_DATA_MAX_RECORDS = 256;

static void __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	u32 x = table->nr_entries;
	if (x >= E820_MAX_ENTRIES) {
		pr_err("e820: too many entries; ignoring [mem %#010Lx-%#010Lx]\n", start, start + size - 1);
		return;
	}
	table->entries[x].addr = start;
	table->entries[x].size = size;
	table->entries[x].type = type;
	table->nr_entries++;
}

void e820__range_add(u64 start, u64 size, enum e820_type type)
{
	__e820__range_add(e820_table, start, size, type);
}

static const char *e820_type_name(enum e820_type type, char *buf, size_t len)
{
	switch (type) {
	case E820_TYPE_RAM: return "usable";
	case E820_TYPE_RESERVED: return "reserved";
	case E820_TYPE_ACPI: return "ACPI data";
	case E820_TYPE_NVS: return "ACPI NVS";
	case E820_TYPE_UNUSABLE: return "unusable";
	case E820_TYPE_PMEM: return "persistent (type 7)";
	}
	snprintf(buf, len, "type %u", static_cast<unsigned int>(type));
	return buf;
}

static void print_table(const struct e820_table *table, const char *who)
{
	for (u32 i = 0; i < table->nr_entries; i++) {
		const struct e820_entry *e = &table->entries[i];
		char name[16];
		printk(KERN_INFO "%s: [mem %#018Lx-%#018Lx] %s\n", who, e->addr, e->addr + e->size - 1,
		       e820_type_name(e->type, name, sizeof(name)));
	}
}

void e820__print_table(const char *who)
{
	print_table(e820_table, who);
}

/*
 * Sanitising. Every entry contributes a start and an end point; a sweep over
 * the points in address order keeps the set of entries covering the current
 * address and emits a new range whenever the winning type changes. Where
 * entries overlap, any other type beats RAM, and of two non-RAM types the
 * larger wins. Empty entries are dropped, entries running past the top of
 * the address space end at the top, and touching ranges of one type come
 * out as one.
 */
struct change_point {
	u64 addr;
	u32 entry;
	bool start;
};

static struct change_point change_points[2 * E820_MAX_ENTRIES];
static u32 overlap_list[E820_MAX_ENTRIES];
static struct e820_entry new_entries[2 * E820_MAX_ENTRIES];

static int cmp_change_point(const void *a, const void *b)
{
	const auto *ap = static_cast<const struct change_point *>(a);
	const auto *bp = static_cast<const struct change_point *>(b);
	if (ap->addr != bp->addr)
		return ap->addr < bp->addr ? -1 : 1;
	return 0;
}

static u64 type_rank(enum e820_type type)
{
	return type == E820_TYPE_RAM ? 0 : static_cast<u64>(type) + 1;
}

static u64 entry_end(const struct e820_entry *e)
{
	u64 end;
	if (__builtin_add_overflow(e->addr, e->size, &end))
		return ~0ULL;
	return end;
}

int e820__update_table(struct e820_table *table)
{
	struct e820_entry *entries = table->entries;
	u32 max_nr = table->nr_entries;
	if (max_nr > E820_MAX_ENTRIES)
		max_nr = E820_MAX_ENTRIES;

	u32 npoints = 0;
	for (u32 i = 0; i < max_nr; i++) {
		u64 end = entry_end(&entries[i]);
		if (entries[i].size == 0 || end == entries[i].addr)
			continue;
		change_points[npoints++] = { entries[i].addr, i, true };
		change_points[npoints++] = { end, i, false };
	}
	sort(change_points, npoints, sizeof(change_points[0]), cmp_change_point, nullptr);

	u32 noverlap = 0, nnew = 0;
	bool open = false;
	enum e820_type current = E820_TYPE_RAM;
	for (u32 i = 0; i < npoints;) {
		u64 addr = change_points[i].addr;
		for (; i < npoints && change_points[i].addr == addr; i++) {
			const struct change_point *cp = &change_points[i];
			if (cp->start) {
				overlap_list[noverlap++] = cp->entry;
				continue;
			}
			for (u32 j = 0; j < noverlap; j++) {
				if (overlap_list[j] == cp->entry) {
					overlap_list[j] = overlap_list[--noverlap];
					break;
				}
			}
		}

		bool any = noverlap != 0;
		enum e820_type best = E820_TYPE_RAM;
		for (u32 j = 0; j < noverlap; j++) {
			enum e820_type t = entries[overlap_list[j]].type;
			if (j == 0 || type_rank(t) > type_rank(best))
				best = t;
		}
		if (open && (!any || best != current)) {
			new_entries[nnew - 1].size = addr - new_entries[nnew - 1].addr;
			open = false;
		}
		if (any && !open) {
			new_entries[nnew++] = { addr, 0, best };
			current = best;
			open = true;
		}
	}

	if (nnew > E820_MAX_ENTRIES) {
		for (u32 i = E820_MAX_ENTRIES; i < nnew; i++)
			pr_err("e820: too many entries; ignoring [mem %#010Lx-%#010Lx]\n", new_entries[i].addr,
			       new_entries[i].addr + new_entries[i].size - 1);
		nnew = E820_MAX_ENTRIES;
	}
	memcpy(entries, new_entries, nnew * sizeof(entries[0]));
	table->nr_entries = nnew;
	return 0;
}

void e820__update_table_print(void)
{
	if (e820__update_table(e820_table))
		return;
	pr_info("modified physical RAM map:\n");
	e820__print_table("modified");
}

// Change the type of every part of [start, start + size) that has type
// old_type; the bytes changed. Entries are split where the range cuts them.
static u64 __e820__range_update(struct e820_table *table, u64 start, u64 size,
				 enum e820_type old_type, enum e820_type new_type)
{
	u64 end, real_updated_size = 0;
	if (__builtin_add_overflow(start, size, &end))
		end = ~0ULL;
	if (end <= start || old_type == new_type)
		return 0;

	u32 n = table->nr_entries;
	for (u32 i = 0; i < n; i++) {
		struct e820_entry *entry = &table->entries[i];
		if (entry->type != old_type)
			continue;
		u64 entry_e = entry_end(entry);

		// Wholly inside the range: retype it.
		if (entry->addr >= start && entry_e <= end) {
			entry->type = new_type;
			real_updated_size += entry->size;
			continue;
		}
		// The range inside the entry: split it in three.
		if (entry->addr < start && entry_e > end) {
			__e820__range_add(table, start, size, new_type);
			__e820__range_add(table, end, entry_e - end, entry->type);
			entry->size = start - entry->addr;
			real_updated_size += size;
			continue;
		}
		// Partly overlapping.
		u64 final_start = entry->addr > start ? entry->addr : start;
		u64 final_end = entry_e < end ? entry_e : end;
		if (final_start >= final_end)
			continue;
		__e820__range_add(table, final_start, final_end - final_start, new_type);
		real_updated_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_updated_size;
}

u64 e820__range_update_table(struct e820_table *t, u64 start, u64 size,
			     enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(t, start, size, old_type, new_type);
}

u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(e820_table, start, size, old_type, new_type);
}

// Remove [start, start + size) from the map (only from entries of old_type
// when check_type); the bytes removed.
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type)
{
	u64 end, real_removed_size = 0;
	if (__builtin_add_overflow(start, size, &end))
		end = ~0ULL;
	if (end <= start)
		return 0;

	u32 n = e820_table->nr_entries;
	for (u32 i = 0; i < n; i++) {
		struct e820_entry *entry = &e820_table->entries[i];
		if (check_type && entry->type != old_type)
			continue;
		u64 entry_e = entry_end(entry);

		if (entry->addr >= start && entry_e <= end) {
			real_removed_size += entry->size;
			memset(entry, 0, sizeof(*entry));
			continue;
		}
		if (entry->addr < start && entry_e > end) {
			__e820__range_add(e820_table, end, entry_e - end, entry->type);
			entry->size = start - entry->addr;
			real_removed_size += size;
			continue;
		}
		u64 final_start = entry->addr > start ? entry->addr : start;
		u64 final_end = entry_e < end ? entry_e : end;
		if (final_start >= final_end)
			continue;
		real_removed_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_removed_size;
}

static unsigned long max_arch_pfn(void)
{
	unsigned int bits = pgtable_l5_enabled() ? MAX_PHYSMEM_BITS_L5 : MAX_PHYSMEM_BITS_L4;
	return 1UL << (bits - PAGE_SHIFT);
}

// One past the last frame of RAM below limit_pfn.
static unsigned long e820_end_pfn(unsigned long limit_pfn, enum e820_type type)
{
	unsigned long last_pfn = 0;
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry->type != type)
			continue;
		unsigned long start_pfn = entry->addr >> PAGE_SHIFT;
		unsigned long end_pfn = entry_end(entry) >> PAGE_SHIFT;
		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}
	return last_pfn < max_arch_pfn() ? last_pfn : max_arch_pfn();
}

unsigned long e820__end_of_ram_pfn(void)
{
	return e820_end_pfn(max_arch_pfn(), E820_TYPE_RAM);
}

unsigned long e820__end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_TYPE_RAM);
}

/* The boot-parameter block and what it links to. */

static const struct setup_data *setup_data_at(u64 pa)
{
	return reinterpret_cast<const struct setup_data *>(page_offset_base + pa);
}

// Call fn on each record of the setup_data chain, within bounds: at most
// SETUP_DATA_MAX_RECORDS records, none reaching past the top of the
// address space.
template <typename F>
static void for_each_setup_data(F fn)
{
	u64 pa = boot_params.hdr.setup_data;
	for (unsigned int n = 0; pa; n++) {
		if (n == SETUP_DATA_MAX_RECORDS) {
			pr_warn("setup_data: more than %u records, ignoring the rest\n", SETUP_DATA_MAX_RECORDS);
			return;
		}
		u64 end;
		if (__builtin_add_overflow(pa, sizeof(struct setup_data), &end)) {
			pr_warn("setup_data: record at %#Lx runs past the end of memory, ignoring the rest\n", pa);
			return;
		}
		const struct setup_data *data = setup_data_at(pa);
		if (__builtin_add_overflow(end, static_cast<u64>(data->len), &end)) {
			pr_warn("setup_data: record at %#Lx runs past the end of memory, ignoring the rest\n", pa);
			return;
		}
		fn(pa, data);
		pa = data->next;
	}
}

// The extension of the map: len / 20 further entries, as many as fit.
static void append_e820_extension(u64 pa, const struct setup_data *data)
{
	u32 n = data->len / sizeof(struct boot_e820_entry);
	u32 room = E820_MAX_ENTRIES - e820_table->nr_entries;
	if (n > room) {
		pr_warn("e820: extension of %u entries, %u fit\n", n, room);
		n = room;
	}
	const auto *ext = reinterpret_cast<const struct boot_e820_entry *>(data->data);
	for (u32 i = 0; i < n; i++) {
		struct boot_e820_entry e;
		memcpy(&e, &ext[i], sizeof(e));
		__e820__range_add(e820_table, e.addr, e.size, static_cast<enum e820_type>(e.type));
	}
}

static bool table_has_ram(const struct e820_table *table)
{
	for (u32 i = 0; i < table->nr_entries; i++)
		if (table->entries[i].type == E820_TYPE_RAM)
			return true;
	return false;
}

const char *e820__memory_setup_default(void)
{
	const char *who = "BIOS-e820";
	e820_table->nr_entries = 0;

	u32 n = boot_params.e820_entries;
	if (n > E820_MAX_ENTRIES_ZEROPAGE) {
		pr_warn("e820: the boot parameters claim %u entries, using %u\n", n, E820_MAX_ENTRIES_ZEROPAGE);
		n = E820_MAX_ENTRIES_ZEROPAGE;
	}
	for (u32 i = 0; i < n; i++) {
		struct boot_e820_entry e;
		memcpy(&e, &boot_params.e820_table[i], sizeof(e));
		__e820__range_add(e820_table, e.addr, e.size, static_cast<enum e820_type>(e.type));
	}
	for_each_setup_data([](u64 pa, const struct setup_data *data) {
		if (data->type == SETUP_E820_EXT)
			append_e820_extension(pa, data);
	});
	e820__update_table(e820_table);

	// No usable map: the BIOS's own counts of memory above 1 MiB, in KiB.
	if (!table_has_ram(e820_table)) {
		u64 mem_size;
		if (boot_params.alt_mem_k < boot_params.screen_info.ext_mem_k) {
			mem_size = boot_params.screen_info.ext_mem_k;
			who = "BIOS-88";
		} else {
			mem_size = boot_params.alt_mem_k;
			who = "BIOS-e801";
		}
		e820_table->nr_entries = 0;
		e820__range_add(0, LOWMEMSIZE, E820_TYPE_RAM);
		if (mem_size)
			e820__range_add(HIGH_MEMORY, mem_size << 10, E820_TYPE_RAM);
	}
	return who;
}

void e820__memory_setup(void)
{
	const char *who = e820__memory_setup_default();

	if (!e820__mapped_any(HIGH_MEMORY, ~0ULL, E820_TYPE_RAM))
		panic("e820: no RAM above 1 MiB in the firmware memory map or the BIOS memory sizes\n");

	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table));

	pr_info("BIOS-provided physical RAM map:\n");
	e820__print_table(who);
}

void e820__memblock_setup(void)
{
	// The map may hold more ranges than the static arrays.
	memblock_allow_resize();

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		if (entry->type != E820_TYPE_RAM)
			continue;
		memblock_add(entry->addr, entry->size);
	}

	memblock_trim_memory(PAGE_SIZE);
	memblock_dump_all();
}

static phys_addr_t image_pa(const void *p)
{
	return reinterpret_cast<unsigned long>(p) - __START_KERNEL_map + phys_base;
}

void early_reserve_memory(void)
{
	// The image with its whole break area.
	const char *image_end = reinterpret_cast<unsigned long>(_end) > reinterpret_cast<unsigned long>(__brk_limit)
					? _end
					: __brk_limit;
	memblock_reserve(image_pa(_text), image_end - _text);

	// The RAM disk, in whole pages.
	u64 ramdisk_image = boot_params.hdr.ramdisk_image | static_cast<u64>(boot_params.ext_ramdisk_image) << 32;
	u64 ramdisk_size = boot_params.hdr.ramdisk_size | static_cast<u64>(boot_params.ext_ramdisk_size) << 32;
	if (ramdisk_image && ramdisk_size) {
		u64 start = ALIGN_DOWN(ramdisk_image, PAGE_SIZE);
		u64 end;
		if (__builtin_add_overflow(ramdisk_image, ramdisk_size, &end) || end > ~0ULL - PAGE_SIZE)
			end = ~0ULL & PAGE_MASK;
		else
			end = ALIGN(end, PAGE_SIZE);
		memblock_reserve(start, end - start);
	}

	// Every setup_data record, header and payload.
	for_each_setup_data([](u64 pa, const struct setup_data *data) {
		memblock_reserve(pa, sizeof(*data) + data->len);
	});
}

// The tables live in ordinary data, not in boot-only memory: they stay
// where they are when boot-only memory is freed.
void e820__reallocate_tables(void)
{
}

/* The early break area after the image: boot-time allocations before any
 * allocator exists. */
unsigned long _brk_end;

void *extend_brk(size_t size, size_t align)
{
	unsigned long brk_limit = reinterpret_cast<unsigned long>(__brk_limit);
	if (!_brk_end)
		_brk_end = reinterpret_cast<unsigned long>(__brk_base);

	BUG_ON(!align || (align & (align - 1)));
	unsigned long ret = ALIGN(_brk_end, align);
	BUG_ON(ret > brk_limit || size > brk_limit - ret);

	memset(reinterpret_cast<void *>(ret), 0, size);
	_brk_end = ret + size;
	return reinterpret_cast<void *>(ret);
}
