// The boot memory allocator. Two sorted arrays of physical ranges, memory
// and reserved; an allocation finds a gap that lies in memory but not in
// reserved, and reserves it. Everything runs on the boot CPU before other
// CPUs start, except the named-reservation lookups.
#include <asm/page_types.h>
#include <asm/setup.h>
#include <vorex/bug.h>
#include <vorex/cmdline.h>
#include <vorex/ctype.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/memblock.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>
#include <vorex/sched/debug.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

#include "memblock_internal.h"

static struct memblock_region memblock_memory_init_regions[INIT_MEMBLOCK_REGIONS];
static struct memblock_region memblock_reserved_init_regions[INIT_MEMBLOCK_RESERVED_REGIONS];

struct memblock memblock = {
	.bottom_up = false,
	.current_limit = MEMBLOCK_ALLOC_ANYWHERE,
	.memory = {
		.cnt = 0,
		.max = INIT_MEMBLOCK_REGIONS,
		.total_size = 0,
		.regions = memblock_memory_init_regions,
		.name = "memory",
	},
	.reserved = {
		.cnt = 0,
		.max = INIT_MEMBLOCK_RESERVED_REGIONS,
		.total_size = 0,
		.regions = memblock_reserved_init_regions,
		.name = "reserved",
	},
};

int memblock_debug_on;
bool memblock_handed_over;
static int memblock_resize_allowed;
static int memory_array_in_slab;
static int reserved_array_in_slab;
static bool mirror_present;
static struct memblock_type *memory_type_ref = &memblock.memory;

static struct reserve_mem_table reserve_mem_table[RESERVE_MEM_MAX_ENTRIES];
static int reserve_mem_count;
// Serialises the name lookup and release: a spin lock until sleeping
// locks exist; neither path sleeps while holding it.
static DEFINE_SPINLOCK(named_reservation_mutex);

#define memblock_dbg(fmt, ...)                                   \
	do {                                                     \
		if (memblock_debug_on)                           \
			printk(KERN_INFO fmt, ##__VA_ARGS__);    \
	} while (0)

static inline void *phys_to_virt_memblock(phys_addr_t pa)
{
	return reinterpret_cast<void *>(pa + page_offset_base);
}

// Kernel-image addresses translate through the image mapping, others
// through the direct map.
static inline phys_addr_t virt_to_phys_memblock(const void *p)
{
	unsigned long x = reinterpret_cast<unsigned long>(p);
	if (x >= __START_KERNEL_map)
		return x - __START_KERNEL_map + phys_base;
	return x - page_offset_base;
}

static inline phys_addr_t memblock_cap_size(phys_addr_t base, phys_addr_t *size)
{
	phys_addr_t room = PHYS_ADDR_MAX - base;
	if (*size > room)
		*size = room;
	return *size;
}

static enum memblock_flags choose_memblock_flags(void)
{
	return mirror_present ? MEMBLOCK_MIRROR : MEMBLOCK_NONE;
}

/* Searching. */

static bool should_skip_region(struct memblock_type *type, struct memblock_region *m, int nid,
			       enum memblock_flags flags)
{
	if (type != memory_type_ref)
		return false;
	if ((flags & MEMBLOCK_MIRROR) && !memblock_is_mirror(m))
		return true;
	if (!(flags & MEMBLOCK_NOMAP) && memblock_is_nomap(m))
		return true;
	if (!(flags & MEMBLOCK_DRIVER_MANAGED) && memblock_is_driver_managed(m))
		return true;
	if ((flags & MEMBLOCK_KHO_SCRATCH) && !(m->flags & MEMBLOCK_KHO_SCRATCH))
		return true;
	return false;
}

/* Hands one found range to the iterator's optional outputs (one node). */
static void memblock_store_range(phys_addr_t start, phys_addr_t end, phys_addr_t *out_start,
				 phys_addr_t *out_end, int *out_nid)
{
	if (out_start)
		*out_start = start;
	if (out_end)
		*out_end = end;
	if (out_nid)
		*out_nid = 0;
}

void __next_mem_range(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
		      struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end, int *out_nid)
{
	long idx_a = static_cast<u32>(*idx);
	long idx_b = static_cast<u32>(*idx >> 32);

	for (; idx_a < static_cast<long>(type_a->cnt); idx_a++) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(type_a, m, nid, flags))
			continue;

		if (!type_b) {
			memblock_store_range(m_start, m_end, out_start, out_end, out_nid);
			idx_a++;
			*idx = static_cast<u32>(idx_a) | static_cast<u64>(idx_b) << 32;
			return;
		}

		// The gaps of type_b: gap i runs from the end of region i - 1
		// to the base of region i.
		for (; idx_b < static_cast<long>(type_b->cnt) + 1; idx_b++) {
			struct memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < static_cast<long>(type_b->cnt) ? r->base : PHYS_ADDR_MAX;

			if (r_start >= m_end)
				break;
			if (m_start < r_end) {
				memblock_store_range(m_start > r_start ? m_start : r_start,
						     m_end < r_end ? m_end : r_end, out_start, out_end, out_nid);
				if (m_end <= r_end)
					idx_a++;
				else
					idx_b++;
				*idx = static_cast<u32>(idx_a) | static_cast<u64>(idx_b) << 32;
				return;
			}
		}
	}

	*idx = ~0ULL;
}

void __next_mem_range_rev(u64 *idx, int nid, enum memblock_flags flags, struct memblock_type *type_a,
			  struct memblock_type *type_b, phys_addr_t *out_start, phys_addr_t *out_end,
			  int *out_nid)
{
	long idx_a = static_cast<s32>(static_cast<u32>(*idx));
	long idx_b = static_cast<s32>(static_cast<u32>(*idx >> 32));

	if (*idx == ~0ULL) {
		idx_a = static_cast<long>(type_a->cnt) - 1;
		idx_b = type_b ? static_cast<long>(type_b->cnt) : 0;
	}

	for (; idx_a >= 0; idx_a--) {
		struct memblock_region *m = &type_a->regions[idx_a];
		phys_addr_t m_start = m->base;
		phys_addr_t m_end = m->base + m->size;

		if (should_skip_region(type_a, m, nid, flags))
			continue;

		if (!type_b) {
			memblock_store_range(m_start, m_end, out_start, out_end, out_nid);
			idx_a--;
			*idx = static_cast<u32>(idx_a) | static_cast<u64>(static_cast<u32>(idx_b)) << 32;
			return;
		}

		for (; idx_b >= 0; idx_b--) {
			struct memblock_region *r = &type_b->regions[idx_b];
			phys_addr_t r_start = idx_b ? r[-1].base + r[-1].size : 0;
			phys_addr_t r_end = idx_b < static_cast<long>(type_b->cnt) ? r->base : PHYS_ADDR_MAX;

			if (r_end <= m_start)
				break;
			if (m_end > r_start) {
				memblock_store_range(m_start > r_start ? m_start : r_start,
						     m_end < r_end ? m_end : r_end, out_start, out_end, out_nid);
				if (m_start >= r_start)
					idx_a--;
				else
					idx_b--;
				*idx = static_cast<u32>(idx_a) | static_cast<u64>(static_cast<u32>(idx_b)) << 32;
				return;
			}
		}
	}

	*idx = ~0ULL;
}

void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn,
			  int *out_nid)
{
	struct memblock_type *type = &memblock.memory;
	struct memblock_region *r = nullptr;

	while (++*idx < static_cast<int>(type->cnt)) {
		r = &type->regions[*idx];
		if (PFN_UP(r->base) >= PFN_DOWN(r->base + r->size))
			continue;
		break;
	}
	if (*idx >= static_cast<int>(type->cnt)) {
		*idx = -1;
		return;
	}
	if (out_start_pfn)
		*out_start_pfn = PFN_UP(r->base);
	if (out_end_pfn)
		*out_end_pfn = PFN_DOWN(r->base + r->size);
	if (out_nid)
		*out_nid = 0;
}

static phys_addr_t __memblock_find_range_bottom_up(phys_addr_t start, phys_addr_t end, phys_addr_t size,
						   phys_addr_t align, int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end, cand;
	u64 i;

	for_each_free_mem_range(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = this_start < start ? start : (this_start > end ? end : this_start);
		this_end = this_end < start ? start : (this_end > end ? end : this_end);

		cand = ALIGN(this_start, align);
		if (cand < this_start)
			continue;
		if (cand < this_end && this_end - cand >= size)
			return cand;
	}
	return 0;
}

static phys_addr_t __memblock_find_range_top_down(phys_addr_t start, phys_addr_t end, phys_addr_t size,
						  phys_addr_t align, int nid, enum memblock_flags flags)
{
	phys_addr_t this_start, this_end, cand;
	u64 i;

	for_each_free_mem_range_reverse(i, nid, flags, &this_start, &this_end, nullptr) {
		this_start = this_start < start ? start : (this_start > end ? end : this_start);
		this_end = this_end < start ? start : (this_end > end ? end : this_end);

		if (this_end < size)
			continue;
		cand = ALIGN_DOWN(this_end - size, align);
		if (cand >= this_start)
			return cand;
	}
	return 0;
}

phys_addr_t memblock_find_in_range_node(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					phys_addr_t end, int nid, enum memblock_flags flags)
{
	if (end == MEMBLOCK_ALLOC_ACCESSIBLE || end == MEMBLOCK_ALLOC_NOLEAKTRACE)
		end = memblock.current_limit;

	// The first page of physical memory is never handed out.
	if (start < PAGE_SIZE)
		start = PAGE_SIZE;
	if (end < start)
		end = start;

	if (memblock_bottom_up())
		return __memblock_find_range_bottom_up(start, end, size, align, nid, flags);
	return __memblock_find_range_top_down(start, end, size, align, nid, flags);
}

static DEFINE_RATELIMIT_STATE(mirror_warn_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

static void warn_mirror_fallback(phys_addr_t size)
{
	if (__ratelimit(&mirror_warn_rs))
		pr_warn("Could not allocate %pap bytes of mirrored memory\n", &size);
}

static phys_addr_t memblock_find_in_range(phys_addr_t start, phys_addr_t end, phys_addr_t size,
					  phys_addr_t align)
{
	enum memblock_flags flags = choose_memblock_flags();
	phys_addr_t ret;

again:
	ret = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
	if (!ret && (flags & MEMBLOCK_MIRROR)) {
		warn_mirror_fallback(size);
		flags = static_cast<enum memblock_flags>(flags & ~MEMBLOCK_MIRROR);
		goto again;
	}
	return ret;
}

/* Array edits. */

static void memblock_remove_region(struct memblock_type *type, unsigned long r)
{
	type->total_size -= type->regions[r].size;
	memmove(&type->regions[r], &type->regions[r + 1], (type->cnt - (r + 1)) * sizeof(type->regions[r]));
	type->cnt--;

	if (type->cnt == 0) {
		WARN_ON(type->total_size != 0);
		type->regions[0].base = 0;
		type->regions[0].size = 0;
		type->regions[0].flags = MEMBLOCK_NONE;
	}
}

static int memblock_double_array(struct memblock_type *type, phys_addr_t new_area_start,
				 phys_addr_t new_area_size)
{
	if (!memblock_resize_allowed)
		panic("memblock: cannot resize %s array\n", type->name);

	phys_addr_t old_size = type->max * sizeof(struct memblock_region);
	phys_addr_t new_size = old_size << 1;
	phys_addr_t old_alloc_size = ALIGN(old_size, PAGE_SIZE);
	phys_addr_t new_alloc_size = ALIGN(new_size, PAGE_SIZE);
	int *in_slab = type == &memblock.memory ? &memory_array_in_slab : &reserved_array_in_slab;
	bool use_slab = slab_is_available();
	struct memblock_region *new_array = nullptr;
	phys_addr_t addr = 0;

	if (use_slab) {
		new_array = static_cast<struct memblock_region *>(kmalloc(new_size, GFP_KERNEL));
		addr = new_array ? virt_to_phys_memblock(new_array) : 0;
	} else {
		// Only the reserved array avoids the range being added: for
		// the memory array that range is not yet memory.
		if (type != &memblock.reserved)
			new_area_start = new_area_size = 0;
		addr = memblock_find_in_range(new_area_start + new_area_size, memblock.current_limit,
					      new_alloc_size, PAGE_SIZE);
		if (!addr && new_area_size)
			addr = memblock_find_in_range(0,
						      new_area_start < memblock.current_limit ? new_area_start
											   : memblock.current_limit,
						      new_alloc_size, PAGE_SIZE);
		if (addr) {
			accept_memory(addr, new_alloc_size);
			new_array = static_cast<struct memblock_region *>(phys_to_virt_memblock(addr));
		}
	}
	if (!addr) {
		pr_err("memblock: Failed to double %s array from %ld to %ld entries !\n", type->name,
		       static_cast<long>(type->max), static_cast<long>(type->max * 2));
		return -1;
	}

	phys_addr_t new_end = addr + new_size - 1;
	memblock_dbg("memblock: %s is doubled to %ld at [%pa-%pa]", type->name, static_cast<long>(type->max * 2),
		     &addr, &new_end);

	memcpy(new_array, type->regions, old_size);
	memset(new_array + type->max, 0, old_size);
	struct memblock_region *old_array = type->regions;
	type->regions = new_array;
	type->max <<= 1;

	if (*in_slab)
		kfree(old_array);
	else if (old_array != memblock_memory_init_regions && old_array != memblock_reserved_init_regions)
		memblock_free(old_array, old_alloc_size);

	if (!use_slab)
		BUG_ON(memblock_reserve_kern(addr, new_alloc_size));

	*in_slab = use_slab;
	return 0;
}

static void memblock_merge_regions(struct memblock_type *type, unsigned long start_rgn, unsigned long end_rgn)
{
	long i = 0;
	if (start_rgn)
		i = static_cast<long>(start_rgn) - 1;
	long end = static_cast<long>(end_rgn) < static_cast<long>(type->cnt) - 1 ? static_cast<long>(end_rgn)
										  : static_cast<long>(type->cnt) - 1;
	while (i < end) {
		struct memblock_region *self = &type->regions[i];
		struct memblock_region *next = &type->regions[i + 1];

		if (self->base + self->size != next->base || self->flags != next->flags) {
			BUG_ON(self->base + self->size > next->base);
			i++;
			continue;
		}

		self->size += next->size;
		memmove(next, next + 1, (type->cnt - (i + 2)) * sizeof(*next));
		type->cnt--;
		end--;
	}
}

static void memblock_insert_region(struct memblock_type *type, long idx, phys_addr_t base, phys_addr_t size,
				   int nid, enum memblock_flags flags)
{
	struct memblock_region *rgn = &type->regions[idx];

	BUG_ON(type->cnt >= type->max);
	memmove(rgn + 1, rgn, (type->cnt - idx) * sizeof(*rgn));
	rgn->base = base;
	rgn->size = size;
	rgn->flags = flags;
	type->cnt++;
	type->total_size += size;
}

static int memblock_add_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int nid,
			      enum memblock_flags flags)
{
	bool insert = false;
	phys_addr_t obase = base;
	phys_addr_t end = base + memblock_cap_size(base, &size);
	long idx, start_rgn = -1, end_rgn = 0;
	int nr_new;

	if (!size)
		return 0;

	// The array is empty: the placeholder becomes the range.
	if (type->regions[0].size == 0) {
		WARN_ON(type->cnt || type->total_size);
		type->regions[0].base = base;
		type->regions[0].size = size;
		type->regions[0].flags = flags;
		type->total_size = size;
		type->cnt = 1;
		return 0;
	}

	// Room for the worst case: insert on the first pass; otherwise the
	// first pass only counts the new pieces.
	if (type->cnt * 2 + 1 <= type->max)
		insert = true;

repeat:
	base = obase;
	nr_new = 0;

	for (idx = 0; idx < static_cast<long>(type->cnt); idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;
		if (rbase > base) {
			WARN_ON(flags != MEMBLOCK_NONE && flags != rgn->flags);
			nr_new++;
			if (insert) {
				if (start_rgn == -1)
					start_rgn = idx;
				end_rgn = idx + 1;
				memblock_insert_region(type, idx++, base, rbase - base, nid, flags);
			}
		}
		base = rend < end ? rend : end;
	}

	if (base < end) {
		nr_new++;
		if (insert) {
			if (start_rgn == -1)
				start_rgn = idx;
			end_rgn = idx + 1;
			memblock_insert_region(type, idx, base, end - base, nid, flags);
		}
	}

	if (!nr_new)
		return 0;

	if (!insert) {
		while (type->cnt + nr_new > type->max)
			if (memblock_double_array(type, obase, size) < 0)
				return -ENOMEM;
		insert = true;
		goto repeat;
	}

	memblock_merge_regions(type, start_rgn, end_rgn);
	return 0;
}

static int memblock_isolate_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size,
				  int *start_rgn, int *end_rgn)
{
	phys_addr_t end = base + memblock_cap_size(base, &size);

	*start_rgn = *end_rgn = 0;
	if (!size)
		return 0;

	while (type->cnt + 2 > type->max)
		if (memblock_double_array(type, base, size) < 0)
			return -ENOMEM;

	for (long idx = 0; idx < static_cast<long>(type->cnt); idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t rbase = rgn->base;
		phys_addr_t rend = rbase + rgn->size;

		if (rbase >= end)
			break;
		if (rend <= base)
			continue;

		if (rbase < base) {
			// Split at base; the upper piece is visited next.
			rgn->base = base;
			rgn->size -= base - rbase;
			type->total_size -= base - rbase;
			memblock_insert_region(type, idx, rbase, base - rbase, 0, rgn->flags);
		} else if (rend > end) {
			// Split at end; the lower piece is visited again.
			rgn->base = end;
			rgn->size -= end - rbase;
			type->total_size -= end - rbase;
			memblock_insert_region(type, idx--, rbase, end - rbase, 0, rgn->flags);
		} else {
			if (!*end_rgn)
				*start_rgn = static_cast<int>(idx);
			*end_rgn = static_cast<int>(idx + 1);
		}
	}
	return 0;
}

static int memblock_remove_range(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;

	for (int i = end_rgn - 1; i >= start_rgn; i--)
		memblock_remove_region(type, i);
	return 0;
}

static int memblock_setclr_flag(struct memblock_type *type, phys_addr_t base, phys_addr_t size, int set,
				enum memblock_flags flag)
{
	int start_rgn, end_rgn;
	int ret = memblock_isolate_range(type, base, size, &start_rgn, &end_rgn);
	if (ret)
		return ret;

	for (int i = start_rgn; i < end_rgn; i++) {
		struct memblock_region *r = &type->regions[i];
		if (set)
			r->flags = static_cast<enum memblock_flags>(r->flags | flag);
		else
			r->flags = static_cast<enum memblock_flags>(r->flags & ~flag);
	}

	memblock_merge_regions(type, start_rgn, end_rgn);
	return 0;
}

/* Registration. */

int memblock_add_node(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] nid=%d flags=%x %pS\n", __func__, &base, &end, nid, flags,
		     __builtin_return_address(0));
	return memblock_add_range(&memblock.memory, base, size, nid, flags);
}

int memblock_add(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_add_range(&memblock.memory, base, size, NUMA_NO_NODE, MEMBLOCK_NONE);
}

int memblock_remove(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_remove_range(&memblock.memory, base, size);
}

int __memblock_reserve(phys_addr_t base, phys_addr_t size, int nid, enum memblock_flags flags)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] nid=%d flags=%x %pS\n", __func__, &base, &end, nid, flags,
		     __builtin_return_address(0));
	return memblock_add_range(&memblock.reserved, base, size, nid, flags);
}

int memblock_phys_free(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));
	return memblock_remove_range(&memblock.reserved, base, size);
}

void memblock_free(void *ptr, size_t size)
{
	if (ptr)
		memblock_phys_free(virt_to_phys_memblock(ptr), size);
}

int memblock_mark_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, 1, MEMBLOCK_HOTPLUG);
}

int memblock_clear_hotplug(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, 0, MEMBLOCK_HOTPLUG);
}

int memblock_mark_mirror(phys_addr_t base, phys_addr_t size)
{
	if (!mirrored_kernelcore)
		return 0;
	mirror_present = true;
	return memblock_setclr_flag(&memblock.memory, base, size, 1, MEMBLOCK_MIRROR);
}

int memblock_mark_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, 1, MEMBLOCK_NOMAP);
}

int memblock_clear_nomap(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, 0, MEMBLOCK_NOMAP);
}

int memblock_mark_kho_scratch(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, 1, MEMBLOCK_KHO_SCRATCH);
}

int memblock_clear_kho_scratch(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.memory, base, size, 0, MEMBLOCK_KHO_SCRATCH);
}

int memblock_reserved_mark_noinit(phys_addr_t base, phys_addr_t size)
{
	return memblock_setclr_flag(&memblock.reserved, base, size, 1, MEMBLOCK_RSRV_NOINIT);
}

int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid)
{
	return 0;
}

/* Allocation. */

phys_addr_t memblock_alloc_range_nid(phys_addr_t size, phys_addr_t align, phys_addr_t start,
				     phys_addr_t end, int nid, bool exact_nid)
{
	enum memblock_flags flags = choose_memblock_flags();
	phys_addr_t found;

	if (slab_is_available()) {
		WARN_ON_ONCE(1);
		dump_stack();
		void *p = kmalloc(size, GFP_NOWAIT | __GFP_ZERO);
		return p ? virt_to_phys_memblock(p) : 0;
	}
	// The page allocator owns the free memory now.
	if (memblock_handed_over) {
		WARN_ON_ONCE(1);
		return 0;
	}

	if (!align) {
		// A caller that forgot the alignment.
		dump_stack();
		align = 64;
	}

again:
	found = memblock_find_in_range_node(size, align, start, end, nid, flags);
	if (found && !__memblock_reserve(found, size, nid, MEMBLOCK_RSRV_KERN))
		goto done;

	if (nid != NUMA_NO_NODE && !exact_nid) {
		found = memblock_find_in_range_node(size, align, start, end, NUMA_NO_NODE, flags);
		if (found && !__memblock_reserve(found, size, NUMA_NO_NODE, MEMBLOCK_RSRV_KERN))
			goto done;
	}

	if (flags & MEMBLOCK_MIRROR) {
		flags = static_cast<enum memblock_flags>(flags & ~MEMBLOCK_MIRROR);
		warn_mirror_fallback(size);
		goto again;
	}
	return 0;

done:
	accept_memory(found, size);
	return found;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end)
{
	memblock_dbg("%s: %llu bytes align=0x%llx from=%pa max_addr=%pa %pS\n", __func__,
		     static_cast<unsigned long long>(size), static_cast<unsigned long long>(align), &start, &end,
		     __builtin_return_address(0));
	return memblock_alloc_range_nid(size, align, start, end, NUMA_NO_NODE, false);
}

phys_addr_t memblock_phys_alloc_try_nid(phys_addr_t size, phys_addr_t align, int nid)
{
	return memblock_alloc_range_nid(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE, nid, false);
}

static void *memblock_alloc_internal(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				     phys_addr_t max_addr, int nid, bool exact_nid)
{
	if (max_addr > memblock.current_limit)
		max_addr = memblock.current_limit;

	phys_addr_t alloc = memblock_alloc_range_nid(size, align, min_addr, max_addr, nid, exact_nid);

	// Retry without the lower limit.
	if (!alloc && min_addr)
		alloc = memblock_alloc_range_nid(size, align, 0, max_addr, nid, exact_nid);

	if (!alloc)
		return nullptr;
	return phys_to_virt_memblock(alloc);
}

static void memblock_alloc_trace(const char *func, phys_addr_t size, phys_addr_t align, int nid,
				 phys_addr_t min_addr, phys_addr_t max_addr, void *caller)
{
	memblock_dbg("%s: %llu bytes align=0x%llx nid=%d from=%pa max_addr=%pa %pS\n", func,
		     static_cast<unsigned long long>(size), static_cast<unsigned long long>(align), nid, &min_addr,
		     &max_addr, caller);
}

void *memblock_alloc_exact_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				   phys_addr_t max_addr, int nid)
{
	memblock_alloc_trace(__func__, size, align, nid, min_addr, max_addr, __builtin_return_address(0));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, true);
}

void *memblock_alloc_try_nid_raw(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr,
				 phys_addr_t max_addr, int nid)
{
	memblock_alloc_trace(__func__, size, align, nid, min_addr, max_addr, __builtin_return_address(0));
	return memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t align, phys_addr_t min_addr, phys_addr_t max_addr,
			     int nid)
{
	memblock_alloc_trace(__func__, size, align, nid, min_addr, max_addr, __builtin_return_address(0));
	void *ptr = memblock_alloc_internal(size, align, min_addr, max_addr, nid, false);
	if (ptr)
		memset(ptr, 0, size);
	return ptr;
}

void *__memblock_alloc_or_panic(phys_addr_t size, phys_addr_t align, const char *func)
{
	void *addr = memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE,
					    NUMA_NO_NODE);
	if (!addr)
		panic("%s: Failed to allocate %pap bytes\n", func, &size);
	return addr;
}

void *memblock_alloc(size_t size, size_t align)
{
	return memblock_alloc_try_nid(size, align, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, NUMA_NO_NODE);
}

void memblock_free_late(phys_addr_t base, phys_addr_t size)
{
	phys_addr_t end = base + size - 1;
	memblock_dbg("%s: [%pa-%pa] %pS\n", __func__, &base, &end, __builtin_return_address(0));

	unsigned long cursor = PFN_UP(base);
	unsigned long end_pfn = PFN_DOWN(base + size);
	for (; cursor < end_pfn; cursor++) {
		memblock_free_pages(pfn_to_page(cursor), cursor, 0);
		totalram_pages_inc();
	}
}

/* Queries. */

phys_addr_t memblock_phys_mem_size(void)
{
	return memblock.memory.total_size;
}

phys_addr_t memblock_reserved_size(void)
{
	return memblock.reserved.total_size;
}

phys_addr_t memblock_reserved_kern_size(phys_addr_t limit, int nid)
{
	phys_addr_t total = 0;
	for (unsigned long i = 0; i < memblock.reserved.cnt; i++) {
		const struct memblock_region *r = &memblock.reserved.regions[i];
		if (r->base > limit)
			break;
		if (!(r->flags & MEMBLOCK_RSRV_KERN))
			continue;
		phys_addr_t size = r->size;
		if (r->base + r->size > limit)
			size = limit - r->base;
		total += size;
	}
	return total;
}

unsigned long memblock_estimated_nr_free_pages(void)
{
	return (memblock_phys_mem_size() - memblock_reserved_kern_size(MEMBLOCK_ALLOC_ANYWHERE, NUMA_NO_NODE)) /
	       PAGE_SIZE;
}

phys_addr_t memblock_start_of_DRAM(void)
{
	return memblock.memory.regions[0].base;
}

phys_addr_t memblock_end_of_DRAM(void)
{
	long idx = static_cast<long>(memblock.memory.cnt) - 1;
	return memblock.memory.regions[idx].base + memblock.memory.regions[idx].size;
}

static int memblock_search(struct memblock_type *type, phys_addr_t addr)
{
	unsigned int left = 0, right = static_cast<unsigned int>(type->cnt);
	do {
		unsigned int mid = (right + left) / 2;
		if (mid >= type->cnt)
			break;
		if (addr < type->regions[mid].base)
			right = mid;
		else if (addr >= type->regions[mid].base + type->regions[mid].size)
			left = mid + 1;
		else
			return static_cast<int>(mid);
	} while (left < right);
	return -1;
}

bool memblock_is_reserved(phys_addr_t addr)
{
	return memblock_search(&memblock.reserved, addr) != -1;
}

bool memblock_is_memory(phys_addr_t addr)
{
	return memblock_search(&memblock.memory, addr) != -1;
}

bool memblock_is_map_memory(phys_addr_t addr)
{
	int i = memblock_search(&memblock.memory, addr);
	if (i == -1)
		return false;
	return !memblock_is_nomap(&memblock.memory.regions[i]);
}

int memblock_search_pfn_nid(unsigned long pfn, unsigned long *start_pfn, unsigned long *end_pfn)
{
	struct memblock_type *type = &memblock.memory;
	int mid = memblock_search(type, PFN_PHYS(pfn));
	if (mid == -1)
		return -1;
	*start_pfn = PFN_DOWN(type->regions[mid].base);
	*end_pfn = PFN_DOWN(type->regions[mid].base + type->regions[mid].size);
	return 0;
}

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	int idx = memblock_search(&memblock.memory, base);
	phys_addr_t end = base + memblock_cap_size(base, &size);
	if (idx == -1)
		return false;
	return memblock.memory.regions[idx].base <= base &&
	       (memblock.memory.regions[idx].base + memblock.memory.regions[idx].size) >= end;
}

bool memblock_overlaps_region(struct memblock_type *type, phys_addr_t base, phys_addr_t size)
{
	memblock_cap_size(base, &size);
	for (unsigned long i = 0; i < type->cnt; i++)
		if (memblock_addrs_overlap(base, size, type->regions[i].base, type->regions[i].size))
			return true;
	return false;
}

bool memblock_is_region_reserved(phys_addr_t base, phys_addr_t size)
{
	return memblock_overlaps_region(&memblock.reserved, base, size);
}

bool memblock_has_mirror(void)
{
	return mirror_present;
}

phys_addr_t memblock_get_current_limit(void)
{
	return memblock.current_limit;
}

/* Limits and maintenance. */

void memblock_set_current_limit(phys_addr_t limit)
{
	memblock.current_limit = limit;
}

void memblock_allow_resize(void)
{
	memblock_resize_allowed = 1;
}

void memblock_trim_memory(phys_addr_t align)
{
	struct memblock_type *type = &memblock.memory;
	for (unsigned long i = 0; i < type->cnt; i++) {
		struct memblock_region *r = &type->regions[i];
		phys_addr_t orig_start = r->base;
		phys_addr_t orig_end = r->base + r->size;
		phys_addr_t start = ALIGN(orig_start, align);
		phys_addr_t end = ALIGN_DOWN(orig_end, align);

		if (start == orig_start && end == orig_end)
			continue;

		if (start < orig_start || start >= end) {
			memblock_remove_region(type, i);
			i--;
			continue;
		}
		r->base = start;
		r->size = end - start;
		type->total_size -= (orig_end - orig_start) - (end - start);
	}
}

// The address below which exactly limit bytes of memory lie.
static phys_addr_t __find_max_addr(phys_addr_t limit)
{
	phys_addr_t max_addr = PHYS_ADDR_MAX;
	struct memblock_region *r;

	for_each_mem_region(r) {
		if (limit <= r->size) {
			max_addr = r->base + limit;
			break;
		}
		limit -= r->size;
	}
	return max_addr;
}

void memblock_enforce_memory_limit(phys_addr_t limit)
{
	if (!limit)
		return;

	phys_addr_t max_addr = __find_max_addr(limit);
	// Less memory than the limit: nothing to do.
	if (max_addr == PHYS_ADDR_MAX)
		return;

	memblock_remove_range(&memblock.memory, max_addr, PHYS_ADDR_MAX);
	memblock_remove_range(&memblock.reserved, max_addr, PHYS_ADDR_MAX);
}

void memblock_cap_memory_range(phys_addr_t base, phys_addr_t size)
{
	if (!size)
		return;

	if (!memblock.memory.total_size) {
		pr_warn("%s: No memory registered yet\n", __func__);
		return;
	}

	int start_rgn, end_rgn;
	if (memblock_isolate_range(&memblock.memory, base, size, &start_rgn, &end_rgn))
		return;

	// Everything outside the range goes, but no-map regions stay.
	for (long i = static_cast<long>(memblock.memory.cnt) - 1; i >= end_rgn; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, i);
	for (long i = start_rgn - 1; i >= 0; i--)
		if (!memblock_is_nomap(&memblock.memory.regions[i]))
			memblock_remove_region(&memblock.memory, i);

	memblock_remove_range(&memblock.reserved, 0, base);
	memblock_remove_range(&memblock.reserved, base + size, PHYS_ADDR_MAX);
}

void memblock_mem_limit_remove_map(phys_addr_t limit)
{
	if (!limit)
		return;

	phys_addr_t max_addr = __find_max_addr(limit);
	if (max_addr == PHYS_ADDR_MAX)
		return;

	memblock_cap_memory_range(0, max_addr);
}

static void memblock_dump(struct memblock_type *type)
{
	pr_info(" %s.cnt  = 0x%lx\n", type->name, type->cnt);

	for (unsigned long idx = 0; idx < type->cnt; idx++) {
		struct memblock_region *rgn = &type->regions[idx];
		phys_addr_t base = rgn->base;
		phys_addr_t size = rgn->size;
		phys_addr_t end = base + size - 1;
		pr_info(" %s[%#x]\t[%pa-%pa], %pa bytes%s flags: %#x\n", type->name, static_cast<unsigned int>(idx),
			&base, &end, &size, "", static_cast<unsigned int>(rgn->flags));
	}
}

void memblock_dump_all(void)
{
	if (!memblock_debug_on)
		return;
	pr_info("MEMBLOCK configuration:\n");
	pr_info(" memory size = %pa reserved size = %pa\n", &memblock.memory.total_size,
		&memblock.reserved.total_size);

	memblock_dump(&memblock.memory);
	memblock_dump(&memblock.reserved);
}

void memblock_discard(void)
{
	phys_addr_t addr, size;

	if (memblock.reserved.regions != memblock_reserved_init_regions) {
		addr = virt_to_phys_memblock(memblock.reserved.regions);
		size = ALIGN(sizeof(struct memblock_region) * memblock.reserved.max, PAGE_SIZE);
		if (reserved_array_in_slab)
			kfree(memblock.reserved.regions);
		else
			memblock_free_late(addr, size);
	}

	if (memblock.memory.regions != memblock_memory_init_regions) {
		addr = virt_to_phys_memblock(memblock.memory.regions);
		size = ALIGN(sizeof(struct memblock_region) * memblock.memory.max, PAGE_SIZE);
		if (memory_array_in_slab)
			kfree(memblock.memory.regions);
		else
			memblock_free_late(addr, size);
	}

	memory_type_ref = nullptr;
}

bool memblock_validate_numa_coverage(unsigned long threshold_bytes)
{
	// One node holds all memory: nothing lies outside a valid node.
	unsigned long nr_pages = 0;
	if ((nr_pages << PAGE_SHIFT) > threshold_bytes) {
		phys_addr_t mem_size_mb = memblock_phys_mem_size() >> 20;
		pr_err("NUMA: no nodes coverage for %luMB of %luMB RAM\n", (nr_pages << PAGE_SHIFT) >> 20,
		       static_cast<unsigned long>(mem_size_mb));
		return false;
	}
	return true;
}

/* Boot parameters. */

int early_memblock(char *p)
{
	if (p && strstr(p, "debug"))
		memblock_debug_on = 1;
	return 0;
}
early_param("memblock", early_memblock);

static bool reserve_mem_find_entry(const char *name, int *idx)
{
	for (int i = 0; i < reserve_mem_count; i++) {
		if (reserve_mem_table[i].size && !strcmp(name, reserve_mem_table[i].name)) {
			*idx = i;
			return true;
		}
	}
	return false;
}

int reserve_mem_find_by_name(const char *name, phys_addr_t *start, phys_addr_t *size)
{
	int idx;
	spin_lock(&named_reservation_mutex);
	bool found = reserve_mem_find_entry(name, &idx);
	if (found) {
		*start = reserve_mem_table[idx].start;
		*size = reserve_mem_table[idx].size;
	}
	spin_unlock(&named_reservation_mutex);
	return found ? 1 : 0;
}

int reserve_mem_release_by_name(const char *name)
{
	int idx;
	spin_lock(&named_reservation_mutex);
	if (!reserve_mem_find_entry(name, &idx)) {
		spin_unlock(&named_reservation_mutex);
		return 0;
	}
	struct reserve_mem_table *map = &reserve_mem_table[idx];
	char buf[RESERVE_MEM_NAME_SIZE + 12];
	snprintf(buf, sizeof(buf), "reserve_mem:%s", name);
	void *start = phys_to_virt_memblock(map->start);
	void *end = static_cast<char *>(start) + map->size;
	free_reserved_area(start, end, 0, buf);
	map->size = 0;
	spin_unlock(&named_reservation_mutex);
	return 1;
}

int reserve_mem(char *p)
{
	phys_addr_t start, size, align;
	char *name, *oldp;

	if (!p)
		return -EINVAL;

	if (reserve_mem_count >= RESERVE_MEM_MAX_ENTRIES)
		return -EBUSY;

	oldp = p;
	size = memparse(p, &p);
	if (!size || p == oldp)
		return -EINVAL;
	if (*p != ':')
		return -EINVAL;

	align = memparse(p + 1, &p);
	if (*p != ':')
		return -EINVAL;

	// The name is the rest: not empty, at most 15 characters, not
	// only white space.
	name = p + 1;
	size_t len = strlen(name);
	if (!len || len >= RESERVE_MEM_NAME_SIZE)
		return -EINVAL;
	bool blank = true;
	for (size_t i = 0; i < len; i++)
		if (!isspace(static_cast<unsigned char>(name[i])))
			blank = false;
	if (blank)
		return -EINVAL;

	int idx;
	if (reserve_mem_find_entry(name, &idx))
		return -EBUSY;

	if (align < 64)
		align = 64;

	start = memblock_phys_alloc_range(size, align, 0, MEMBLOCK_ALLOC_ACCESSIBLE);
	if (!start)
		return -ENOMEM;

	struct reserve_mem_table *map = &reserve_mem_table[reserve_mem_count++];
	map->start = start;
	map->size = size;
	strscpy(map->name, name, RESERVE_MEM_NAME_SIZE);
	return 1;
}
