/*
 * The direct mapping of physical memory: every byte of RAM at
 * page_offset_base + its physical address, with the largest pages the
 * processor and the memory layout allow, and the record of what is mapped.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <vorex/gfp.h>
#include <vorex/init.h>
#include <vorex/mm_types.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "mm_internal.h"

pteval_t __supported_pte_mask __ro_after_init = ~0UL;
pteval_t __default_kernel_pte_mask __ro_after_init = ~0UL;
u64 physical_mask __ro_after_init = (1UL << 52) - 1;

unsigned int page_size_mask __ro_after_init;
int direct_gbpages __ro_after_init = 1;
bool after_bootmem;
pgd_t trampoline_pgd_entry;

/* The early page-table buffer, as page frames: next free, limit. */
static unsigned long pgt_buf_start;
static unsigned long pgt_buf_end;
static unsigned long pgt_buf_top;
/* False only while a range overlapping the buffer's unused part is mapped. */
static bool can_use_brk_pgt = true;

/* Mapped page-frame ranges, merged and sorted. */
#define NR_PFN_MAPPED 131
static struct range pfn_mapped[NR_PFN_MAPPED];
static int nr_pfn_mapped;
unsigned long max_pfn_mapped;
unsigned long max_low_pfn_mapped;
/* Lowest frame mapped so far by the top-down pass. */
static unsigned long min_pfn_mapped;

static int __init parse_direct_gbpages_on(char *arg)
{
	direct_gbpages = 1;
	return 0;
}
early_param("gbpages", parse_direct_gbpages_on);

static int __init parse_direct_gbpages_off(char *arg)
{
	direct_gbpages = 0;
	return 0;
}
early_param("nogbpages", parse_direct_gbpages_off);

void x86_configure_nx(void)
{
	if (boot_cpu_has(X86_FEATURE_NX))
		__supported_pte_mask |= _PAGE_NX;
	else
		__supported_pte_mask &= ~_PAGE_NX;
}

void __init early_alloc_pgt_buf(void)
{
	unsigned long tables = INIT_PGT_BUF_SIZE;
	phys_addr_t base = __pa(extend_brk(tables, PAGE_SIZE));

	pgt_buf_start = base >> PAGE_SHIFT;
	pgt_buf_end = pgt_buf_start;
	pgt_buf_top = pgt_buf_start + (tables >> PAGE_SHIFT);
}

static unsigned int order_of_pages(unsigned int num)
{
	unsigned int order = 0;

	while ((1u << order) < num)
		order++;
	return order;
}

/*
 * Zeroed pages for page tables. During boot they come from the early buffer,
 * then from memory already mapped, then from the break area; a failure stops
 * the boot. After the hand-over the page allocator gives them, and a failure
 * returns NULL to the caller.
 */
void *alloc_low_pages(unsigned int num)
{
	unsigned long pfn;

	if (after_bootmem)
		return (void *)__get_free_pages(GFP_ATOMIC | __GFP_ZERO, order_of_pages(num));

	if (pgt_buf_end + num > pgt_buf_top || !can_use_brk_pgt) {
		phys_addr_t ret = 0;

		if (min_pfn_mapped < max_pfn_mapped)
			ret = memblock_phys_alloc_range(PAGE_SIZE * num, PAGE_SIZE, min_pfn_mapped << PAGE_SHIFT,
							max_pfn_mapped << PAGE_SHIFT);
		if (!ret && can_use_brk_pgt)
			ret = __pa(extend_brk(PAGE_SIZE * num, PAGE_SIZE));
		if (!ret)
			panic("alloc_low_pages: can not alloc memory");
		pfn = ret >> PAGE_SHIFT;
	} else {
		pfn = pgt_buf_end;
		pgt_buf_end += num;
	}

	for (unsigned int i = 0; i < num; i++)
		memset(__va((pfn + i) << PAGE_SHIFT), 0, PAGE_SIZE);
	return __va(pfn << PAGE_SHIFT);
}

/* Intel family 6 models whose global flushes are incomplete below a
 * microcode revision. */
static const struct {
	u8 model;
	u32 min_microcode;
} invlpg_miss_ids[] = {
	{ 0x97, 0x2e }, { 0x9a, 0x42c }, { 0xbe, 0x11 },
	{ 0xb7, 0x118 }, { 0xba, 0x4117 }, { 0xbf, 0x2e },
};

static bool cpu_has_invlpg_miss(void)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL || boot_cpu_data.x86 != 6)
		return false;
	for (const auto &id : invlpg_miss_ids)
		if (boot_cpu_data.x86_model == id.model && boot_cpu_data.microcode < id.min_microcode)
			return true;
	return false;
}

void __init probe_page_size_mask(void)
{
	if (boot_cpu_has(X86_FEATURE_PSE))
		page_size_mask |= 1 << PG_LEVEL_2M;
	else
		direct_gbpages = 0;

	if (boot_cpu_has(X86_FEATURE_PSE))
		cr4_set_bits_and_update_boot(X86_CR4_PSE);

	__supported_pte_mask &= ~_PAGE_GLOBAL;
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		cr4_set_bits_and_update_boot(X86_CR4_PGE);
		__supported_pte_mask |= _PAGE_GLOBAL;
	}

	__default_kernel_pte_mask = __supported_pte_mask;
	if (cpu_feature_enabled(X86_FEATURE_PTI))
		__default_kernel_pte_mask &= ~_PAGE_GLOBAL;

	if (direct_gbpages && boot_cpu_has(X86_FEATURE_GBPAGES)) {
		pr_info("Using GB pages for direct mapping\n");
		page_size_mask |= 1 << PG_LEVEL_1G;
	} else {
		direct_gbpages = 0;
	}
}

void __init setup_pcid(void)
{
	if (!boot_cpu_has(X86_FEATURE_PCID))
		return;

	if (cpu_has_invlpg_miss()) {
		pr_info("Incomplete global flushes, disabling PCID");
		setup_clear_cpu_cap(X86_FEATURE_PCID);
		return;
	}

	if (boot_cpu_has(X86_FEATURE_PGE))
		cr4_set_bits(X86_CR4_PCIDE);
	else
		setup_clear_cpu_cap(X86_FEATURE_PCID);
}

int save_mr(struct map_range *mr, int nr_range, unsigned long start_pfn, unsigned long end_pfn,
	    unsigned long page_size_mask)
{
	if (start_pfn < end_pfn) {
		if (nr_range >= NR_RANGE_MR)
			panic("run out of range for init_memory_mapping\n");
		mr[nr_range].start = start_pfn << PAGE_SHIFT;
		mr[nr_range].end = end_pfn << PAGE_SHIFT;
		mr[nr_range].page_size_mask = page_size_mask;
		nr_range++;
	}
	return nr_range;
}

/* Allow bigger pages where the whole aligned block around a piece is RAM. */
void adjust_range_page_size_mask(struct map_range *mr, int nr_range)
{
	for (int i = 0; i < nr_range; i++) {
		if ((page_size_mask & (1 << PG_LEVEL_2M)) && !(mr[i].page_size_mask & (1 << PG_LEVEL_2M))) {
			unsigned long start = ALIGN_DOWN(mr[i].start, PMD_SIZE);
			unsigned long end = ALIGN(mr[i].end, PMD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1 << PG_LEVEL_2M;
		}
		if ((page_size_mask & (1 << PG_LEVEL_1G)) && !(mr[i].page_size_mask & (1 << PG_LEVEL_1G))) {
			unsigned long start = ALIGN_DOWN(mr[i].start, PUD_SIZE);
			unsigned long end = ALIGN(mr[i].end, PUD_SIZE);

			if (memblock_is_region_memory(start, end - start))
				mr[i].page_size_mask |= 1 << PG_LEVEL_1G;
		}
	}
}

static unsigned long round_up_ul(unsigned long x, unsigned long a) { return (x + a - 1) / a * a; }
static unsigned long round_down_ul(unsigned long x, unsigned long a) { return x / a * a; }

/* Split [start, end) into at most five pieces by the page sizes their
 * alignment allows, then upgrade and join them. */
int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end)
{
	const unsigned long pmd_pfns = PMD_SIZE >> PAGE_SHIFT, pud_pfns = PUD_SIZE >> PAGE_SHIFT;
	unsigned long start_pfn, end_pfn, limit_pfn = end >> PAGE_SHIFT;
	unsigned long pfn = start >> PAGE_SHIFT;

	/* Head: 4 KiB pages up to the first 2 MiB boundary. */
	start_pfn = pfn;
	end_pfn = round_up_ul(pfn, pmd_pfns);
	if (end_pfn > limit_pfn)
		end_pfn = limit_pfn;
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);
		pfn = end_pfn;
	}

	/* 2 MiB pages up to the first 1 GiB boundary. */
	start_pfn = round_up_ul(pfn, pmd_pfns);
	end_pfn = round_up_ul(pfn, pud_pfns);
	if (end_pfn > round_down_ul(limit_pfn, pmd_pfns))
		end_pfn = round_down_ul(limit_pfn, pmd_pfns);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & (1 << PG_LEVEL_2M));
		pfn = end_pfn;
	}

	/* 1 GiB pages. */
	start_pfn = round_up_ul(pfn, pud_pfns);
	end_pfn = round_down_ul(limit_pfn, pud_pfns);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn,
				   page_size_mask & ((1 << PG_LEVEL_2M) | (1 << PG_LEVEL_1G)));
		pfn = end_pfn;
	}

	/* 2 MiB pages of the tail. */
	start_pfn = round_up_ul(pfn, pmd_pfns);
	end_pfn = round_down_ul(limit_pfn, pmd_pfns);
	if (start_pfn < end_pfn) {
		nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, page_size_mask & (1 << PG_LEVEL_2M));
		pfn = end_pfn;
	}

	/* Tail: 4 KiB pages. */
	start_pfn = pfn;
	end_pfn = limit_pfn;
	nr_range = save_mr(mr, nr_range, start_pfn, end_pfn, 0);

	if (!after_bootmem)
		adjust_range_page_size_mask(mr, nr_range);

	/* Join neighbours with the same page sizes. */
	for (int i = 0; nr_range > 1 && i < nr_range - 1; i++) {
		if (mr[i].end != mr[i + 1].start || mr[i].page_size_mask != mr[i + 1].page_size_mask)
			continue;
		unsigned long old_start = mr[i].start;
		memmove(&mr[i], &mr[i + 1], (nr_range - 1 - i) * sizeof(struct map_range));
		mr[i--].start = old_start;
		nr_range--;
	}

	return nr_range;
}

/* Add [start, end) to the record, joining overlapping or adjacent ranges. */
static void add_pfn_range_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	int i, j;

	if (start_pfn >= end_pfn)
		goto limits;

	/* Absorb every range that touches the new one. */
	for (i = 0; i < nr_pfn_mapped;) {
		if (pfn_mapped[i].end < start_pfn || pfn_mapped[i].start > end_pfn) {
			i++;
			continue;
		}
		if (pfn_mapped[i].start < start_pfn)
			start_pfn = pfn_mapped[i].start;
		if (pfn_mapped[i].end > end_pfn)
			end_pfn = pfn_mapped[i].end;
		memmove(&pfn_mapped[i], &pfn_mapped[i + 1], (nr_pfn_mapped - 1 - i) * sizeof(pfn_mapped[0]));
		nr_pfn_mapped--;
	}

	if (nr_pfn_mapped < NR_PFN_MAPPED) {
		/* Insert in order. */
		for (j = nr_pfn_mapped; j > 0 && pfn_mapped[j - 1].start > start_pfn; j--)
			pfn_mapped[j] = pfn_mapped[j - 1];
		pfn_mapped[j].start = start_pfn;
		pfn_mapped[j].end = end_pfn;
		nr_pfn_mapped++;
	}

limits:
	if (end_pfn > max_pfn_mapped)
		max_pfn_mapped = end_pfn;
	if (start_pfn < (1UL << (32 - PAGE_SHIFT))) {
		unsigned long low = end_pfn < (1UL << (32 - PAGE_SHIFT)) ? end_pfn : (1UL << (32 - PAGE_SHIFT));
		if (low > max_low_pfn_mapped)
			max_low_pfn_mapped = low;
	}
}

bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn)
{
	for (int i = 0; i < nr_pfn_mapped; i++)
		if (start_pfn >= pfn_mapped[i].start && end_pfn <= pfn_mapped[i].end)
			return true;
	return false;
}

/* Where a mapping after boot stopped for want of a page-table page
 * (physical address), or ~0 while nothing failed. Set by the level walk. */
extern unsigned long direct_map_stopped_at;

/*
 * Map [start, end) at the direct map with the best page sizes and record it.
 * Returns the end of what was mapped as a frame number (beyond end when a big
 * page covers it). After boot a page-table page may not be available: the
 * mapping then stops there, and only what was mapped is recorded.
 */
unsigned long init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot)
{
	struct map_range mr[NR_RANGE_MR];
	unsigned long ret = 0;
	int nr_range;

	memset(mr, 0, sizeof(mr));
	nr_range = split_mem_range(mr, 0, start, end);

	direct_map_stopped_at = ~0UL;
	for (int i = 0; i < nr_range; i++) {
		ret = kernel_physical_mapping_init(mr[i].start, mr[i].end, mr[i].page_size_mask, prot);
		if (direct_map_stopped_at != ~0UL) {
			ret = direct_map_stopped_at;
			pr_err("init_memory_mapping: no page-table page, [mem %#010lx-%#010lx] left unmapped\n",
			       ret, end - 1);
			break;
		}
	}

	add_pfn_range_mapped(start >> PAGE_SHIFT, ret >> PAGE_SHIFT);
	return ret >> PAGE_SHIFT;
}

/* Map the RAM inside [r_start, r_end). */
u64 __init init_range_memory_mapping(unsigned long r_start, unsigned long r_end)
{
	unsigned long start_pfn, end_pfn;
	u64 mapped_ram_size = 0;
	int i = -1;

	for (__next_mem_pfn_range(&i, NUMA_NO_NODE, &start_pfn, &end_pfn, nullptr); i >= 0;
	     __next_mem_pfn_range(&i, NUMA_NO_NODE, &start_pfn, &end_pfn, nullptr)) {
		u64 start = PFN_PHYS(start_pfn), end = PFN_PHYS(end_pfn);

		start = start < r_start ? r_start : (start > r_end ? r_end : start);
		end = end < r_start ? r_start : (end > r_end ? r_end : end);
		if (start >= end)
			continue;

		/* Not while the range overlaps the buffer's unused part: those
		 * pages are not mapped yet. */
		u64 buf_next = (u64)pgt_buf_end << PAGE_SHIFT, buf_top = (u64)pgt_buf_top << PAGE_SHIFT;
		can_use_brk_pgt = (start > buf_next ? start : buf_next) >= (end < buf_top ? end : buf_top);
		init_memory_mapping(start, end, PAGE_KERNEL);
		mapped_ram_size += end - start;
		can_use_brk_pgt = true;
	}

	return mapped_ram_size;
}

static unsigned long __init get_new_step_size(unsigned long step_size)
{
	/* 2 MiB, 512 MiB, 128 GiB, 32 TiB, ... */
	return step_size << (PMD_SHIFT - PAGE_SHIFT - 1);
}

/* Map [map_start, map_end) from the top down, so that the page tables of
 * each step come from memory the step before mapped. */
static void __init memory_map_top_down(unsigned long map_start, unsigned long map_end)
{
	unsigned long real_end, last_start, start, step_size;
	u64 mapped_ram_size = 0;
	phys_addr_t addr;

	addr = memblock_phys_alloc_range(PMD_SIZE, PMD_SIZE, map_start, map_end);
	if (!addr) {
		pr_warn("Failed to release memory for alloc_low_pages()");
		real_end = ALIGN_DOWN(map_end, PMD_SIZE);
		if (real_end < map_start)
			real_end = map_start;
	} else {
		memblock_phys_free(addr, PMD_SIZE);
		real_end = addr + PMD_SIZE;
	}

	step_size = PMD_SIZE;
	max_pfn_mapped = 0;
	min_pfn_mapped = real_end >> PAGE_SHIFT;
	last_start = real_end;

	while (last_start > map_start) {
		if (last_start > step_size) {
			start = ALIGN_DOWN(last_start - 1, step_size);
			if (start < map_start)
				start = map_start;
		} else {
			start = map_start;
		}
		mapped_ram_size += init_range_memory_mapping(start, last_start);
		last_start = start;
		min_pfn_mapped = last_start >> PAGE_SHIFT;
		if (mapped_ram_size >= step_size)
			step_size = get_new_step_size(step_size);
	}

	if (real_end < map_end)
		init_range_memory_mapping(real_end, map_end);
}

/* The real-mode start-up code copies the direct map's first top-level
 * entry into its own table. */
static void __init init_trampoline(void)
{
	trampoline_pgd_entry = init_mm.pgd[pgd_index(PAGE_OFFSET)];
}

void __init init_mem_mapping(void)
{
	unsigned long end;

	pti_check_boottime_disable();
	probe_page_size_mask();
	setup_pcid();

	end = max_pfn << PAGE_SHIFT;

	/* The first megabyte, whatever the memory map says about it. */
	init_memory_mapping(0, ISA_END_ADDRESS, PAGE_KERNEL);

	init_trampoline();

	memory_map_top_down(ISA_END_ADDRESS, end);

	/* All memory is low memory here. */
	if (max_low_pfn < max_pfn)
		max_low_pfn = max_pfn;

	native_write_cr3(__pa(init_mm.pgd));
	__flush_tlb_all();

	x86_init.hyper.init_mem_mapping();
}

void reset_direct_map_state(void)
{
	pgt_buf_start = pgt_buf_end = pgt_buf_top = 0;
	can_use_brk_pgt = true;
	nr_pfn_mapped = 0;
	max_pfn_mapped = max_low_pfn_mapped = min_pfn_mapped = 0;
	after_bootmem = false;
	page_size_mask = 0;
	direct_gbpages = 1;
	__supported_pte_mask = ~0UL;
	__default_kernel_pte_mask = ~0UL;
}
