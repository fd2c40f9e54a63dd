/*
 * Per-CPU memory allocator. An area exists once per possible CPU, at the
 * same offset of every CPU's unit in a chunk; the caller gets one per-CPU
 * pointer to which each CPU adds its own offset. The first chunk is set up
 * at boot around the static per-CPU data (and is never freed); further
 * chunks are virtual areas populated page by page on demand. A balance
 * work keeps a few empty populated pages ready for atomic requests and
 * gives back pages and chunks nobody uses.
 */
#define pr_fmt(fmt) "percpu: " fmt

#include <vorex/bitmap.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/find.h>
#include <vorex/gfp.h>
#include <vorex/init.h>
#include <vorex/memblock.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/printk.h>
#include <vorex/sched/debug.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>

#include <trace/events/percpu.h>

#include <climits>

#include <asm/special_insns.h>

#include "percpu-deps.h"
#include "percpu-internal.h"

#define SMP_CACHE_BYTES 64
#define PFN_ALIGN(x) (((unsigned long)(x) + PAGE_SIZE - 1) & PAGE_MASK)
#define VMALLOC_TOTAL (VMALLOC_END - VMALLOC_START + 1)

static inline unsigned long offset_in_page(unsigned long p) { return p & ~PAGE_MASK; }
static inline unsigned long offset_in_page(const void *p) { return offset_in_page(reinterpret_cast<unsigned long>(p)); }

/* Chunk layout: groups of units, each group one virtual range. */
static int pcpu_nr_groups;
static const unsigned long *pcpu_group_offsets;
static const size_t *pcpu_group_sizes;
static int pcpu_atom_size;
static size_t pcpu_chunk_struct_size;
/* Per CPU: offset of its unit from unit 0's. */
const unsigned long *pcpu_unit_offsets;
/* Unit 0 of the first chunk: the static per-CPU data of CPU 0. */
void *pcpu_base_addr;
/* Lowest and highest unit addresses of the first chunk (static data). */
static void *pcpu_low_unit_cpu_addr, *pcpu_high_unit_cpu_addr;
static unsigned int pcpu_low_unit_cpu, pcpu_high_unit_cpu;

/* Populated pages (per unit) of all chunks. */
static unsigned long pcpu_nr_populated;

static bool pcpu_atomic_alloc_failed;
static bool pcpu_async_enabled;

static DEFINE_SPINLOCK(pcpu_lock);
static DEFINE_MUTEX(pcpu_alloc_mutex);

static void pcpu_balance_workfn(struct work_struct *work);
static DECLARE_WORK(pcpu_balance_work, pcpu_balance_workfn);

#define for_each_possible_cpu(cpu) for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++)

static void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		queue_work(system_unbound_wq, &pcpu_balance_work);
}

/* Switches the queueing of the balance work on, once workqueues run. */
void percpu_enable_async(void)
{
	pcpu_async_enabled = true;
}

static int __init percpu_enable_async_init(void)
{
	percpu_enable_async();
	return 0;
}
late_initcall(percpu_enable_async_init);

static inline unsigned long pcpu_chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return reinterpret_cast<unsigned long>(chunk->base_addr) + pcpu_unit_offsets[cpu] +
	       (static_cast<unsigned long>(page_idx) << PAGE_SHIFT);
}

/* Per-CPU pointers are addresses as if the area lay in the template. */
static inline void *__addr_to_pcpu_ptr(unsigned long addr)
{
	return reinterpret_cast<void *>(addr - reinterpret_cast<unsigned long>(pcpu_base_addr) +
					reinterpret_cast<unsigned long>(__per_cpu_start));
}

static inline unsigned long __pcpu_ptr_to_addr(const void *ptr)
{
	return reinterpret_cast<unsigned long>(ptr) + reinterpret_cast<unsigned long>(pcpu_base_addr) -
	       reinterpret_cast<unsigned long>(__per_cpu_start);
}

static bool pcpu_addr_in_chunk(const struct pcpu_chunk *chunk, unsigned long addr)
{
	if (!chunk)
		return false;
	unsigned long start = reinterpret_cast<unsigned long>(chunk->base_addr) + chunk->start_offset;
	unsigned long end = reinterpret_cast<unsigned long>(chunk->base_addr) + chunk->nr_pages * PAGE_SIZE -
			    chunk->end_offset;
	return addr >= start && addr < end;
}

static void pcpu_set_page_chunk(struct page *page, struct pcpu_chunk *chunk)
{
	set_page_private(page, reinterpret_cast<unsigned long>(chunk));
}

static struct pcpu_chunk *pcpu_get_page_chunk(struct page *page)
{
	return reinterpret_cast<struct pcpu_chunk *>(page_private(page));
}

/* The chunk holding unit-0 address addr. */
static struct pcpu_chunk *pcpu_chunk_addr_search(unsigned long addr)
{
	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;
	/* Unit 0 need not be mapped: look through this CPU's unit. */
	addr += pcpu_unit_offsets[raw_smp_processor_id()];
	return pcpu_get_page_chunk(vmalloc_to_page(reinterpret_cast<void *>(addr)));
}

/* Zeroed memory for chunk records: small from kmalloc, large from vmalloc. */
static void *pcpu_mem_zalloc(size_t size, gfp_t gfp)
{
	if (size <= PAGE_SIZE)
		return kzalloc(size, gfp);
	return __vmalloc_noprof(size, gfp | __GFP_ZERO);
}

static void pcpu_mem_free(void *ptr)
{
	kvfree(ptr);
}

/* Chunk population bookkeeping. */
static void pcpu_chunk_populated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_set(chunk->populated, page_start, nr);
	chunk->nr_populated += nr;
	pcpu_nr_populated += nr;
	pcpu_update_empty_pages(chunk, nr);
}

static void pcpu_chunk_depopulated(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	int nr = page_end - page_start;

	bitmap_clear(chunk->populated, page_start, nr);
	chunk->nr_populated -= nr;
	pcpu_nr_populated -= nr;
	pcpu_update_empty_pages(chunk, -nr);
}

/* Chunk records: maps, hints and (with kernel-memory accounting) cgroup slots. */
static struct pcpu_chunk *pcpu_alloc_chunk(gfp_t gfp)
{
	int region_bits = pcpu_nr_pages_to_map_bits(pcpu_unit_pages);
	struct pcpu_chunk *chunk = static_cast<struct pcpu_chunk *>(pcpu_mem_zalloc(pcpu_chunk_struct_size, gfp));

	if (!chunk)
		return nullptr;
	chunk->alloc_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits) * sizeof(chunk->alloc_map[0]), gfp));
	if (!chunk->alloc_map)
		goto alloc_map_fail;
	chunk->bound_map = static_cast<unsigned long *>(
		pcpu_mem_zalloc(BITS_TO_LONGS(region_bits + 1) * sizeof(chunk->bound_map[0]), gfp));
	if (!chunk->bound_map)
		goto bound_map_fail;
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(
		pcpu_mem_zalloc(pcpu_unit_pages * sizeof(chunk->md_blocks[0]), gfp));
	if (!chunk->md_blocks)
		goto md_blocks_fail;
	/* No memory cgroups: kernel-memory accounting is off, no cgroup slots. */
	chunk->obj_exts = nullptr;

	INIT_LIST_HEAD(&chunk->list);
	chunk->nr_pages = pcpu_unit_pages;
	pcpu_init_md_blocks(chunk);
	chunk->free_bytes = chunk->nr_pages * PAGE_SIZE;
	return chunk;

md_blocks_fail:
	pcpu_mem_free(chunk->bound_map);
bound_map_fail:
	pcpu_mem_free(chunk->alloc_map);
alloc_map_fail:
	pcpu_mem_free(chunk);
	return nullptr;
}

static void pcpu_free_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	pcpu_mem_free(chunk->md_blocks);
	pcpu_mem_free(chunk->bound_map);
	pcpu_mem_free(chunk->alloc_map);
	pcpu_mem_free(chunk);
}

/*
 * Population: pages for every possible CPU, mapped at each CPU's unit. One
 * page-pointer array for all units, allocated once (under pcpu_alloc_mutex).
 */
static inline int pcpu_page_idx(unsigned int cpu, int page_idx) { return cpu * pcpu_unit_pages + page_idx; }

static struct page **pcpu_get_pages(void)
{
	static struct page **pages;

	if (!pages)
		pages = static_cast<struct page **>(
			pcpu_mem_zalloc(pcpu_nr_units * pcpu_unit_pages * sizeof(pages[0]), GFP_KERNEL));
	return pages;
}

static void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx(cpu, i)];
			if (page)
				__free_page(page);
		}
	}
}

static int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];

			*pagep = alloc_pages_node(0, gfp, 0);
			if (*pagep)
				continue;
			while (--i >= page_start)
				__free_page(pages[pcpu_page_idx(cpu, i)]);
			for (unsigned int tcpu = 0; tcpu < cpu; tcpu++)
				for (int j = page_start; j < page_end; j++)
					__free_page(pages[pcpu_page_idx(tcpu, j)]);
			return -ENOMEM;
		}
	}
	return 0;
}

static void pcpu_post_unmap_tlb_flush(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static void __pcpu_unmap_pages(unsigned long addr, int nr_pages)
{
	vunmap_range_noflush(addr, addr + (static_cast<unsigned long>(nr_pages) << PAGE_SHIFT));
}

static int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	for_each_possible_cpu(cpu) {
		unsigned long addr = pcpu_chunk_addr(chunk, cpu, page_start);
		int err = vmap_pages_range_noflush(addr, addr + ((unsigned long)(page_end - page_start) << PAGE_SHIFT),
						   PAGE_KERNEL, &pages[pcpu_page_idx(cpu, page_start)], PAGE_SHIFT);
		if (err < 0) {
			for (unsigned int tcpu = 0; tcpu <= cpu; tcpu++)
				__pcpu_unmap_pages(pcpu_chunk_addr(chunk, tcpu, page_start), page_end - page_start);
			pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
			return err;
		}
		for (int i = page_start; i < page_end; i++)
			pcpu_set_page_chunk(pages[pcpu_page_idx(cpu, i)], chunk);
	}
	return 0;
}

static int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	struct page **pages = pcpu_get_pages();

	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	/* x86 caches need no flush for new kernel mappings. */
	return 0;
}

/* Unmaps and frees every CPU's pages of [page_start, page_end); the TLB flush is the caller's. */
static void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();

	BUG_ON(!pages);
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++)
			pages[pcpu_page_idx(cpu, i)] =
				vmalloc_to_page(reinterpret_cast<void *>(pcpu_chunk_addr(chunk, cpu, i)));
		__pcpu_unmap_pages(pcpu_chunk_addr(chunk, cpu, page_start), page_end - page_start);
	}
	pcpu_free_pages(pages, page_start, page_end);
}

static struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk = pcpu_alloc_chunk(gfp);

	if (!chunk)
		return nullptr;
	struct vm_struct **vms = pcpu_get_vm_areas(pcpu_group_offsets, pcpu_group_sizes, pcpu_nr_groups,
						   pcpu_atom_size);
	if (!vms) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	chunk->data = vms;
	chunk->base_addr = static_cast<char *>(vms[0]->addr) - pcpu_group_offsets[0];
	trace_percpu_create_chunk(chunk->base_addr);
	return chunk;
}

static void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk)
		return;
	trace_percpu_destroy_chunk(chunk->base_addr);
	if (chunk->data)
		pcpu_free_vm_areas(static_cast<struct vm_struct **>(chunk->data), pcpu_nr_groups);
	pcpu_free_chunk(chunk);
}

/* Runs [rs, re) of clear (or set) bits of a bitmap from *start. */
static bool next_region(const unsigned long *map, int end, int *rs, int *re, bool set)
{
	int s = set ? (int)find_next_bit(map, end, *rs) : (int)find_next_zero_bit(map, end, *rs);
	if (s >= end)
		return false;
	*rs = s;
	*re = set ? (int)find_next_zero_bit(map, end, s + 1) : (int)find_next_bit(map, end, s + 1);
	return true;
}

static int warn_limit = 10;

void *pcpu_alloc_noprof(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	gfp_t pcpu_gfp;
	bool is_atomic, do_warn;
	const char *err;
	int slot, off, cpu, ret;
	unsigned long flags;
	void *ptr;
	size_t bits, bit_align;
	struct pcpu_chunk *chunk, *next;

	/* No scoped no-I/O/no-FS/pinning restrictions exist yet. */
	pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	is_atomic = !gfpflags_allow_blocking(gfp);
	do_warn = !(gfp & __GFP_NOWARN);

	/*
	 * An alignment that is not a power of two is refused before it is
	 * raised to the minimum: raising 3 to 4 would hand out an area the
	 * caller's alignment does not hold for.
	 */
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	bool bad_align = align > PAGE_SIZE || (align & (align - 1));
	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || bad_align)) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	if (align < PCPU_MIN_ALLOC_SIZE)
		align = PCPU_MIN_ALLOC_SIZE;
	bits = size >> PCPU_MIN_ALLOC_SHIFT;
	bit_align = align >> PCPU_MIN_ALLOC_SHIFT;

	/* Memory cgroups do not exist: nothing is charged. */

	if (!is_atomic) {
		/* A fatal signal aborts an ordinary request; no-fail ones wait. */
		if (gfp & __GFP_NOFAIL) {
			mutex_lock(&pcpu_alloc_mutex);
		} else if (mutex_lock_killable(&pcpu_alloc_mutex)) {
			return nullptr;
		}
	}

	spin_lock_irqsave(&pcpu_lock, flags);

	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, (int)bits, bit_align, is_atomic);
		if (off < 0) {
			err = "alloc from reserved chunk failed";
			goto fail_unlock;
		}
		off = pcpu_alloc_area(chunk, (int)bits, bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot((int)size); slot <= pcpu_free_slot; slot++) {
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			off = pcpu_find_block_fit(chunk, (int)bits, bit_align, is_atomic);
			if (off < 0) {
				if (slot < 3)
					pcpu_chunk_move(chunk, 0);
				continue;
			}
			off = pcpu_alloc_area(chunk, (int)bits, bit_align, off);
			if (off >= 0) {
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}

	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}

	/* No space left: a new chunk, unless a fully free one is there. */
	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();
	spin_unlock_irqrestore(&pcpu_lock, flags);

	/* Populate what the area covers, if not yet. */
	if (!is_atomic) {
		int page_start = off / PAGE_SIZE;
		int page_end = (int)PFN_UP(off + size);
		int rs = page_start, re;

		while (next_region(chunk->populated, page_end, &rs, &re, false)) {
			WARN_ON(chunk->immutable);
			ret = pcpu_populate_chunk(chunk, rs, re, pcpu_gfp);
			spin_lock_irqsave(&pcpu_lock, flags);
			if (ret) {
				pcpu_free_area(chunk, off);
				err = "failed to populate";
				goto fail_unlock;
			}
			pcpu_chunk_populated(chunk, rs, re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
			rs = re;
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	/* Zero the area in every possible CPU's unit. */
	for (cpu = 0; cpu < (int)nr_cpu_ids; cpu++)
		memset(reinterpret_cast<void *>(pcpu_chunk_addr(chunk, cpu, 0) + off), 0, size);

	ptr = __addr_to_pcpu_ptr(reinterpret_cast<unsigned long>(chunk->base_addr) + off);
	trace_percpu_alloc_percpu((unsigned long)__builtin_return_address(0), reserved, is_atomic, size, align,
				  chunk->base_addr, off, ptr, size * nr_cpu_ids, gfp);
	return ptr;

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	trace_percpu_alloc_percpu_fail(reserved, is_atomic, size, align);
	if (do_warn && warn_limit) {
		pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
		if (!is_atomic)
			dump_stack();
		if (!--warn_limit)
			pr_info("limit reached, disable warning\n");
	}
	if (is_atomic) {
		/* The next balance pass populates the full reserve. */
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

/* Frees every fully free chunk but the first on the free slot (only those
 * without empty populated pages when empty_only). */
static void pcpu_balance_free(bool empty_only)
{
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];
	struct pcpu_chunk *chunk, *next;

	list_for_each_entry_safe(chunk, next, free_head, list) {
		WARN_ON(chunk->immutable);
		/* The first one stays. */
		if (chunk == list_first_entry(free_head, &pcpu_chunk::list))
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	spin_unlock_irq(&pcpu_lock);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		int rs = 0, re;

		while (next_region(chunk->populated, chunk->nr_pages, &rs, &re, true)) {
			pcpu_depopulate_chunk(chunk, rs, re);
			spin_lock_irq(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, rs, re);
			spin_unlock_irq(&pcpu_lock);
			rs = re;
		}
		pcpu_destroy_chunk(chunk);
	}
	spin_lock_irq(&pcpu_lock);
}

/* Returns the empty pages of chunks on the to-depopulate slot. */
static void pcpu_reclaim_populated(void)
{
	struct pcpu_chunk *chunk;

	while ((chunk = list_first_entry_or_null(&pcpu_chunk_lists[pcpu_to_depopulate_slot], &pcpu_chunk::list))) {
		bool reintegrate = false;
		int freed_page_start = chunk->nr_pages, freed_page_end = 0;
		int end = -1;

		WARN_ON(chunk->immutable);
		/* From the last page to the first; runs of populated, entirely free pages. */
		for (int i = chunk->nr_pages - 1; i >= 0; i--) {
			/* Nothing left to give back. */
			if (chunk->nr_empty_pop_pages == 0)
				break;
			/* The reserve ran low: keep this chunk's pages. */
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}
			struct pcpu_block_md *block = &chunk->md_blocks[i];
			if (block->contig_hint == PCPU_BITMAP_BLOCK_BITS && test_bit(i, chunk->populated)) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i--;
			}
			if (end == -1)
				continue;

			/* Depopulate [i + 1, end]. */
			spin_unlock_irq(&pcpu_lock);
			pcpu_depopulate_chunk(chunk, i + 1, end + 1);
			spin_lock_irq(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, i + 1, end + 1);
			freed_page_start = min(freed_page_start, i + 1);
			freed_page_end = max(freed_page_end, end + 1);
			end = -1;
		}

		if (freed_page_start < freed_page_end) {
			spin_unlock_irq(&pcpu_lock);
			pcpu_post_unmap_tlb_flush(chunk, freed_page_start, freed_page_end);
			spin_lock_irq(&pcpu_lock);
		}

		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

/* Keeps PCPU_EMPTY_POP_PAGES_HIGH empty populated pages ready. */
static void pcpu_balance_populated(void)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	struct pcpu_chunk *chunk;
	int slot, nr_to_pop;

	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0, PCPU_EMPTY_POP_PAGES_HIGH);
	}

retry_pop:
	for (slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot; slot++) {
		int nr_unpop = 0, rs, re;

		if (!nr_to_pop)
			break;
		list_for_each_entry(chunk, &pcpu_chunk_lists[slot], list) {
			nr_unpop = chunk->nr_pages - chunk->nr_populated;
			if (nr_unpop)
				break;
		}
		if (!nr_unpop)
			continue;

		/* Populate the chunk's unpopulated runs, up to what is needed. */
		rs = 0;
		while (nr_to_pop && next_region(chunk->populated, chunk->nr_pages, &rs, &re, false)) {
			int nr = min(re - rs, nr_to_pop);
			int ret;

			spin_unlock_irq(&pcpu_lock);
			ret = pcpu_populate_chunk(chunk, rs, rs + nr, gfp);
			spin_lock_irq(&pcpu_lock);
			if (ret) {
				nr_to_pop = 0;
				break;
			}
			nr_to_pop -= nr;
			pcpu_chunk_populated(chunk, rs, rs + nr);
			rs += nr;
		}
	}

	if (nr_to_pop) {
		/* Still short: a new chunk. */
		spin_unlock_irq(&pcpu_lock);
		chunk = pcpu_create_chunk(gfp);
		spin_lock_irq(&pcpu_lock);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

static void pcpu_balance_workfn(struct work_struct *work)
{
	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irq(&pcpu_lock);

	pcpu_balance_free(false);
	pcpu_reclaim_populated();
	pcpu_balance_populated();
	pcpu_balance_free(true);

	spin_unlock_irq(&pcpu_lock);
	mutex_unlock(&pcpu_alloc_mutex);
}

/*
 * Should a chunk's empty pages be returned? Not the first or reserved
 * chunk; an isolated one with empty pages yes; otherwise when the system
 * has more than enough empty pages without it and a quarter of its pages
 * are empty.
 */
static bool pcpu_should_reclaim_chunk(struct pcpu_chunk *chunk)
{
	if (chunk == pcpu_first_chunk || chunk == pcpu_reserved_chunk)
		return false;
	if (chunk->isolated && chunk->nr_empty_pop_pages)
		return true;
	return pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
	       chunk->nr_empty_pop_pages >= chunk->nr_pages / 4;
}

void free_percpu(void *ptr)
{
	unsigned long addr, flags;
	struct pcpu_chunk *chunk;
	bool need_balance = false;
	int off;

	if (!ptr)
		return;

	addr = __pcpu_ptr_to_addr(ptr);
	chunk = pcpu_chunk_addr_search(addr);
	off = (int)(addr - reinterpret_cast<unsigned long>(chunk->base_addr));

	spin_lock_irqsave(&pcpu_lock, flags);
	pcpu_free_area(chunk, off);

	/* Only one fully free chunk stays; empty pages may be given back. */
	if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
		struct pcpu_chunk *pos;

		list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list)
			if (pos != chunk) {
				need_balance = true;
				break;
			}
	} else if (pcpu_should_reclaim_chunk(chunk)) {
		pcpu_isolate_chunk(chunk);
		need_balance = true;
	}

	trace_percpu_free_percpu(chunk->base_addr, off, ptr);
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (need_balance)
		pcpu_schedule_balance_work();
}

/*
 * Is addr in some CPU's static per-CPU area? *can_addr gets the canonical
 * (template) address.
 */
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	const size_t static_size = __per_cpu_end - __per_cpu_start;
	void *base = __addr_to_pcpu_ptr(reinterpret_cast<unsigned long>(pcpu_base_addr));

	for_each_possible_cpu(cpu) {
		void *start = per_cpu_ptr(base, cpu);
		void *va = reinterpret_cast<void *>(addr);

		if (va >= start && va < static_cast<char *>(start) + static_size) {
			if (can_addr) {
				*can_addr = static_cast<unsigned long>(static_cast<char *>(va) - static_cast<char *>(start));
				*can_addr += reinterpret_cast<unsigned long>(per_cpu_ptr(base, 0));
			}
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr) { return __is_kernel_percpu_address(addr, nullptr); }

/*
 * Physical address of a per-CPU address: first-chunk addresses through the
 * direct map (or the image mapping), others through the virtual mapping.
 */
phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	unsigned long va = reinterpret_cast<unsigned long>(addr);
	unsigned long first_low = pcpu_chunk_addr(pcpu_first_chunk, pcpu_low_unit_cpu, 0);
	unsigned long first_high = pcpu_chunk_addr(pcpu_first_chunk, pcpu_high_unit_cpu, pcpu_unit_pages);
	bool in_first_chunk = false;

	if (va >= first_low && va < first_high) {
		for_each_possible_cpu(cpu) {
			unsigned long start = pcpu_chunk_addr(pcpu_first_chunk, cpu, 0);
			if (va >= start && va < start + pcpu_unit_pages * PAGE_SIZE) {
				in_first_chunk = true;
				break;
			}
		}
	}
	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	return ((phys_addr_t)page_to_pfn(vmalloc_to_page(addr)) << PAGE_SHIFT) + offset_in_page(addr);
}

unsigned long pcpu_nr_pages(void)
{
	return pcpu_nr_populated * pcpu_nr_units;
}

/* First chunk set-up. */

struct pcpu_alloc_info *__init pcpu_alloc_alloc_info(int nr_groups, int nr_units)
{
	size_t base_size = ALIGN(sizeof(struct pcpu_alloc_info) + nr_groups * sizeof(struct pcpu_group_info),
				 alignof(unsigned int));
	size_t ai_size = base_size + nr_units * sizeof(unsigned int);
	void *ptr = memblock_alloc(PFN_ALIGN(ai_size), PAGE_SIZE);

	if (!ptr)
		return nullptr;
	struct pcpu_alloc_info *ai = static_cast<struct pcpu_alloc_info *>(ptr);
	ai->groups[0].cpu_map = reinterpret_cast<unsigned int *>(static_cast<char *>(ptr) + base_size);
	for (int unit = 0; unit < nr_units; unit++)
		ai->groups[0].cpu_map[unit] = NR_CPUS;
	ai->nr_groups = nr_groups;
	ai->__ai_size = PFN_ALIGN(ai_size);
	return ai;
}

void __init pcpu_free_alloc_info(struct pcpu_alloc_info *ai)
{
	memblock_free(ai, ai->__ai_size);
}

/*
 * The first chunk's part [tmp_addr, tmp_addr + map_size): the unit's bytes
 * before it (static data) and after it up to the page end are hidden as
 * allocated; everything is populated and never changes.
 */
static struct pcpu_chunk *__init pcpu_alloc_first_chunk(unsigned long tmp_addr, int map_size)
{
	unsigned long aligned_addr = tmp_addr & PAGE_MASK;
	int start_offset = (int)(tmp_addr - aligned_addr);
	int region_size = (int)ALIGN(start_offset + map_size, PAGE_SIZE);
	int nr_pages = region_size >> PAGE_SHIFT;
	struct pcpu_chunk *chunk = static_cast<struct pcpu_chunk *>(__memblock_alloc_or_panic(
		sizeof(*chunk) + BITS_TO_LONGS(nr_pages) * sizeof(unsigned long), SMP_CACHE_BYTES, __func__));

	INIT_LIST_HEAD(&chunk->list);
	chunk->base_addr = reinterpret_cast<void *>(aligned_addr);
	chunk->start_offset = start_offset;
	chunk->end_offset = region_size - start_offset - map_size;
	chunk->nr_pages = nr_pages;

	int region_bits = pcpu_chunk_map_bits(chunk);
	chunk->alloc_map = static_cast<unsigned long *>(
		__memblock_alloc_or_panic(BITS_TO_LONGS(region_bits) * sizeof(unsigned long), SMP_CACHE_BYTES, __func__));
	chunk->bound_map = static_cast<unsigned long *>(__memblock_alloc_or_panic(
		BITS_TO_LONGS(region_bits + 1) * sizeof(unsigned long), SMP_CACHE_BYTES, __func__));
	chunk->md_blocks = static_cast<struct pcpu_block_md *>(__memblock_alloc_or_panic(
		pcpu_chunk_nr_blocks(chunk) * sizeof(struct pcpu_block_md), SMP_CACHE_BYTES, __func__));
	chunk->obj_exts = nullptr;
	pcpu_init_md_blocks(chunk);

	chunk->immutable = true;
	bitmap_fill(chunk->populated, nr_pages);
	chunk->nr_populated = nr_pages;
	chunk->nr_empty_pop_pages = nr_pages;
	chunk->free_bytes = map_size;

	if (chunk->start_offset) {
		int offset_bits = chunk->start_offset / PCPU_MIN_ALLOC_SIZE;

		bitmap_set(chunk->alloc_map, 0, offset_bits);
		__set_bit(0, chunk->bound_map);
		__set_bit(offset_bits, chunk->bound_map);
		chunk->chunk_md.first_free = offset_bits;
		pcpu_block_update_hint_alloc(chunk, 0, offset_bits);
	}
	if (chunk->end_offset) {
		int offset_bits = chunk->end_offset / PCPU_MIN_ALLOC_SIZE;

		bitmap_set(chunk->alloc_map, region_bits - offset_bits, offset_bits);
		__set_bit((start_offset + map_size) / PCPU_MIN_ALLOC_SIZE, chunk->bound_map);
		__set_bit(region_bits, chunk->bound_map);
		pcpu_block_update_hint_alloc(chunk, region_bits - offset_bits, offset_bits);
	}
	return chunk;
}

/*
 * Fixes the geometry from ai and sets up the first chunk at base_addr:
 * < static | reserved | dynamic > in every unit. The reserved part becomes
 * the reserved chunk, the dynamic part the first chunk.
 */
void __init pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr)
{
	size_t size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	size_t ai_static_size = ai->static_size;
	unsigned long *group_offsets;
	size_t *group_sizes;
	unsigned long *unit_off;

	BUG_ON(ai->nr_groups <= 0);
	BUG_ON(!ai->static_size);
	BUG_ON(ai->unit_size < size_sum);
	BUG_ON(ai->unit_size & ~PAGE_MASK);
	BUG_ON(ai->unit_size < PCPU_MIN_UNIT_SIZE);
	BUG_ON(!IS_ALIGNED(ai->unit_size, PCPU_BITMAP_BLOCK_SIZE));
	BUG_ON(ai->dyn_size < PERCPU_DYNAMIC_EARLY_SIZE);

	group_offsets = static_cast<unsigned long *>(
		__memblock_alloc_or_panic(ai->nr_groups * sizeof(group_offsets[0]), SMP_CACHE_BYTES, __func__));
	group_sizes = static_cast<size_t *>(
		__memblock_alloc_or_panic(ai->nr_groups * sizeof(group_sizes[0]), SMP_CACHE_BYTES, __func__));
	unit_off = static_cast<unsigned long *>(
		__memblock_alloc_or_panic(nr_cpu_ids * sizeof(unit_off[0]), SMP_CACHE_BYTES, __func__));

	pcpu_low_unit_cpu = NR_CPUS;
	pcpu_high_unit_cpu = NR_CPUS;
	int unit = 0;
	for (int group = 0; group < ai->nr_groups; group++, unit += ai->groups[group - 1].nr_units) {
		const struct pcpu_group_info *gi = &ai->groups[group];

		group_offsets[group] = gi->base_offset;
		group_sizes[group] = gi->nr_units * ai->unit_size;
		for (int i = 0; i < gi->nr_units; i++) {
			unsigned int cpu = gi->cpu_map[i];
			if (cpu == NR_CPUS)
				continue;
			BUG_ON(cpu >= nr_cpu_ids);
			unit_off[cpu] = gi->base_offset + i * ai->unit_size;
			if (pcpu_low_unit_cpu == NR_CPUS || unit_off[cpu] < unit_off[pcpu_low_unit_cpu])
				pcpu_low_unit_cpu = cpu;
			if (pcpu_high_unit_cpu == NR_CPUS || unit_off[cpu] > unit_off[pcpu_high_unit_cpu])
				pcpu_high_unit_cpu = cpu;
		}
	}
	pcpu_nr_units = unit;

	pcpu_nr_groups = ai->nr_groups;
	pcpu_group_offsets = group_offsets;
	pcpu_group_sizes = group_sizes;
	pcpu_unit_offsets = unit_off;

	pcpu_unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	pcpu_unit_size = pcpu_unit_pages << PAGE_SHIFT;
	pcpu_atom_size = (int)ai->atom_size;
	pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(pcpu_unit_pages) * sizeof(unsigned long);

	pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
	pcpu_free_slot = pcpu_sidelined_slot + 1;
	pcpu_to_depopulate_slot = pcpu_free_slot + 1;
	pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
	pcpu_chunk_lists = static_cast<struct list_head *>(
		__memblock_alloc_or_panic(pcpu_nr_slots * sizeof(pcpu_chunk_lists[0]), SMP_CACHE_BYTES, __func__));
	for (int i = 0; i < pcpu_nr_slots; i++)
		INIT_LIST_HEAD(&pcpu_chunk_lists[i]);

	/* The static part ends on a minimum unit; the dynamic part shrinks to match. */
	size_t static_size = ALIGN(ai_static_size, PCPU_MIN_ALLOC_SIZE);
	size_t dyn_size = ai->dyn_size - (static_size - ai->static_size);

	unsigned long tmp_addr = reinterpret_cast<unsigned long>(base_addr) + static_size;
	if (ai->reserved_size)
		pcpu_reserved_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)ai->reserved_size);
	tmp_addr = reinterpret_cast<unsigned long>(base_addr) + static_size + ai->reserved_size;
	pcpu_first_chunk = pcpu_alloc_first_chunk(tmp_addr, (int)dyn_size);

	pcpu_nr_empty_pop_pages = pcpu_first_chunk->nr_empty_pop_pages;
	pcpu_chunk_relocate(pcpu_first_chunk, -1);
	pcpu_nr_populated += PFN_DOWN(size_sum);

	trace_percpu_create_chunk(base_addr);
	pcpu_base_addr = base_addr;
	pcpu_low_unit_cpu_addr = reinterpret_cast<void *>(pcpu_chunk_addr(pcpu_first_chunk, pcpu_low_unit_cpu, 0));
	pcpu_high_unit_cpu_addr = reinterpret_cast<void *>(pcpu_chunk_addr(pcpu_first_chunk, pcpu_high_unit_cpu, 0));
}

/* "percpu_alloc=": the first-chunk allocator. */
const char *const pcpu_fc_names[PCPU_FC_NR] = { "auto", "embed", "page" };
enum pcpu_fc pcpu_chosen_fc __initdata = PCPU_FC_AUTO;

static int __init percpu_alloc_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "embed"))
		pcpu_chosen_fc = PCPU_FC_EMBED;
	else if (!strcmp(str, "page"))
		pcpu_chosen_fc = PCPU_FC_PAGE;
	else
		pr_warn("unknown allocator %s specified\n", str);
	return 0;
}
early_param("percpu_alloc", percpu_alloc_setup);

/*
 * The first chunk's geometry for nr_cpu_ids CPUs on one node: a unit holds
 * the static data, the reserve and the dynamic part, at least
 * PCPU_MIN_UNIT_SIZE; units are packed so that an atom holds a whole number
 * of them with as few wasted units as possible.
 */
struct pcpu_alloc_info *__init pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size)
{
	size_t static_size = __per_cpu_end - __per_cpu_start;
	const unsigned int nr_cpus = nr_cpu_ids;
	size_t size_sum = PFN_ALIGN(static_size + reserved_size + max(dyn_size, (size_t)PERCPU_DYNAMIC_EARLY_SIZE));
	size_t min_unit_size, alloc_size;
	int upa, max_upa, best_upa, last_allocs;

	dyn_size = size_sum - static_size - reserved_size;
	min_unit_size = max(size_sum, (size_t)PCPU_MIN_UNIT_SIZE);
	alloc_size = ALIGN(min_unit_size, atom_size);

	upa = (int)(alloc_size / min_unit_size);
	while (alloc_size % upa || offset_in_page(alloc_size / upa))
		upa--;
	max_upa = upa;

	/* Fewest allocations wasting at most a third of the units. */
	last_allocs = INT_MAX;
	best_upa = 0;
	for (upa = max_upa; upa; upa--) {
		if (alloc_size % upa || offset_in_page(alloc_size / upa))
			continue;
		int allocs = (int)DIV_ROUND_UP(nr_cpus, (unsigned int)upa);
		int wasted = allocs * upa - (int)nr_cpus;
		if (wasted > (int)nr_cpus / 3)
			continue;
		if (allocs > last_allocs)
			break;
		last_allocs = allocs;
		best_upa = upa;
	}
	BUG_ON(!best_upa);
	upa = best_upa;

	int nr_units = (int)DIV_ROUND_UP(nr_cpus, (unsigned int)upa) * upa;
	struct pcpu_alloc_info *ai = pcpu_alloc_alloc_info(1, nr_units);
	if (!ai)
		return nullptr;

	ai->static_size = static_size;
	ai->reserved_size = reserved_size;
	ai->dyn_size = dyn_size;
	ai->unit_size = alloc_size / upa;
	ai->atom_size = atom_size;
	ai->alloc_size = alloc_size;
	ai->groups[0].nr_units = nr_units;
	ai->groups[0].base_offset = 0;
	for (unsigned int cpu = 0; cpu < nr_cpus; cpu++)
		ai->groups[0].cpu_map[cpu] = cpu;
	return ai;
}

/*
 * Embedding first chunk: each group's units in one block of boot memory in
 * the direct map, the static data copied in, the unused tail of each unit
 * given back.
 */
int __init pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size)
{
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, dyn_size, atom_size);
	void *base = reinterpret_cast<void *>(ULONG_MAX);
	void **areas;
	size_t size_sum, areas_size;
	unsigned long max_distance;
	int group, rc = 0;

	if (!ai)
		return -EINVAL;
	size_sum = ai->static_size + ai->reserved_size + ai->dyn_size;
	areas_size = PFN_ALIGN(ai->nr_groups * sizeof(void *));
	areas = static_cast<void **>(memblock_alloc(areas_size, SMP_CACHE_BYTES));
	if (!areas) {
		rc = -ENOMEM;
		goto out_free;
	}

	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		void *ptr = memblock_alloc(gi->nr_units * ai->unit_size, atom_size);

		if (!ptr) {
			rc = -ENOMEM;
			goto out_free_areas;
		}
		areas[group] = ptr;
		base = min(ptr, base);
	}

	for (group = 0; group < ai->nr_groups; group++) {
		struct pcpu_group_info *gi = &ai->groups[group];
		char *ptr = static_cast<char *>(areas[group]);

		for (int i = 0; i < gi->nr_units; i++, ptr += ai->unit_size) {
			if (gi->cpu_map[i] == NR_CPUS) {
				/* A unit without a CPU. */
				memblock_free(ptr, ai->unit_size);
				continue;
			}
			memcpy(ptr, __per_cpu_load, ai->static_size);
			memblock_free(ptr + size_sum, ai->unit_size - size_sum);
		}
	}

	max_distance = 0;
	for (group = 0; group < ai->nr_groups; group++) {
		ai->groups[group].base_offset = static_cast<char *>(areas[group]) - static_cast<char *>(base);
		max_distance = max(max_distance, ai->groups[group].base_offset);
	}
	max_distance += ai->unit_size * ai->groups[0].nr_units;
	/* Later chunks must fit the vmalloc range with room to spare. */
	if (max_distance > VMALLOC_TOTAL * 3 / 4) {
		rc = -EINVAL;
		goto out_free_areas;
	}

	pcpu_setup_first_chunk(ai, base);
	goto out_free;

out_free_areas:
	for (group = 0; group < ai->nr_groups; group++)
		if (areas[group])
			memblock_free(areas[group], ai->groups[group].nr_units * ai->unit_size);
out_free:
	pcpu_free_alloc_info(ai);
	if (areas)
		memblock_free(areas, areas_size);
	return rc;
}

/*
 * The kernel's page tables carry the new mapping; while the start-up table
 * is still the active one it needs the new top-level entries too.
 */
static void __init pcpu_sync_early_pgd(unsigned long start, unsigned long size)
{
	sync_global_pgds(start, start + size - 1);
	pgd_t *active = static_cast<pgd_t *>(__va(__native_read_cr3() & PAGE_MASK & ~(1UL << 63)));
	if (active == swapper_pg_dir)
		return;
	for (unsigned long i = pgd_index(start); i <= pgd_index(start + size - 1); i++)
		if (!pgd_val(active[i]))
			active[i] = swapper_pg_dir[i];
	__flush_tlb_all();
}

/*
 * Page first chunk: one boot page at a time for every unit, mapped into a
 * virtual area set aside early in the vmalloc range.
 */
int __init pcpu_page_first_chunk(size_t reserved_size)
{
	static struct vm_struct vm;
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(reserved_size, PERCPU_DYNAMIC_RESERVE, PAGE_SIZE);
	int unit_pages, nr_units, rc = 0, j = 0;
	size_t pages_size;
	void **pages;

	if (!ai)
		return -EINVAL;
	BUG_ON(ai->nr_groups != 1);
	unit_pages = (int)(ai->unit_size >> PAGE_SHIFT);
	nr_units = (int)nr_cpu_ids;

	pages_size = PFN_ALIGN(unit_pages * nr_units * sizeof(pages[0]));
	pages = static_cast<void **>(__memblock_alloc_or_panic(pages_size, SMP_CACHE_BYTES, __func__));

	for (int unit = 0; unit < nr_units; unit++) {
		for (int i = 0; i < unit_pages; i++) {
			void *ptr = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
			if (!ptr) {
				pr_warn("failed to allocate 4k page for cpu%u\n", unit);
				rc = -ENOMEM;
				goto enomem;
			}
			pages[j++] = ptr;
		}
	}

	vm.flags = VM_VMALLOC;
	vm.size = nr_units * ai->unit_size;
	vm_area_register_early(&vm, PAGE_SIZE);

	for (int unit = 0; unit < nr_units; unit++) {
		unsigned long unit_addr = reinterpret_cast<unsigned long>(vm.addr) + unit * ai->unit_size;

		for (int i = 0; i < unit_pages; i++) {
			pte_t *ptep = populate_extra_pte(unit_addr + (i << PAGE_SHIFT));
			set_pte(ptep, pfn_pte(__pa(pages[unit * unit_pages + i]) >> PAGE_SHIFT, PAGE_KERNEL));
		}
	}
	pcpu_sync_early_pgd(reinterpret_cast<unsigned long>(vm.addr), vm.size);
	for (int unit = 0; unit < nr_units; unit++)
		memcpy(static_cast<char *>(vm.addr) + unit * ai->unit_size, __per_cpu_load, ai->static_size);

	pcpu_setup_first_chunk(ai, vm.addr);
	goto out_free_ar;

enomem:
	while (--j >= 0)
		memblock_free(pages[j], PAGE_SIZE);
out_free_ar:
	memblock_free(pages, pages_size);
	pcpu_free_alloc_info(ai);
	return rc;
}
