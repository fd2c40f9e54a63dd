/*
 * Building the sparse memory map at boot: sections marked present from the
 * boot allocator's memory ranges, then per node the usage records and the
 * descriptors of every present section.
 */
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/memblock.h>
#include <vorex/printk.h>
#include <vorex/vmstat.h>

#include <asm/page_types.h>

#include "sparse.h"

/* The descriptors of a section are stored minus its first frame number, so map + pfn is the descriptor. */
static unsigned long sparse_encode_mem_map(struct page *mem_map, unsigned long pnum)
{
	unsigned long coded = reinterpret_cast<unsigned long>(mem_map - section_nr_to_pfn(pnum));
	BUG_ON(coded & ~SECTION_MAP_MASK);
	return coded;
}

static unsigned long sparse_encode_early_nid(int nid) { return (unsigned long)nid << SECTION_NID_SHIFT; }

static int sparse_early_nid(const struct mem_section *section)
{
	return section->section_mem_map >> SECTION_NID_SHIFT;
}

/* ---- Presence -------------------------------------------------------------- */

static int sparse_index_init(unsigned long section_nr, int nid)
{
	unsigned long root = SECTION_NR_TO_ROOT(section_nr);
	if (mem_section[root])
		return 0;
	void *section = memblock_alloc_try_nid(4096, 4096, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	if (!section)
		return -ENOMEM;
	mem_section[root] = static_cast<struct mem_section *>(section);
	return 0;
}

static void __section_mark_present(struct mem_section *ms, unsigned long section_nr)
{
	if (section_nr > __highest_present_section_nr)
		__highest_present_section_nr = section_nr;
	ms->section_mem_map |= SECTION_MARKED_PRESENT;
}

void mminit_validate_memmodel_limits(unsigned long *start_pfn, unsigned long *end_pfn)
{
	unsigned long max_sparsemem_pfn = 1UL << (sparse_max_physmem_bits() - 12);

	if (*start_pfn > max_sparsemem_pfn) {
		pr_warn("mminit::pfnvalidation Start of range %lu -> %lu exceeds SPARSEMEM max %lu\n",
			*start_pfn, *end_pfn, max_sparsemem_pfn);
		*start_pfn = max_sparsemem_pfn;
		*end_pfn = max_sparsemem_pfn;
	} else if (*end_pfn > max_sparsemem_pfn) {
		pr_warn("mminit::pfnvalidation End of range %lu -> %lu exceeds SPARSEMEM max %lu\n",
			*start_pfn, *end_pfn, max_sparsemem_pfn);
		*end_pfn = max_sparsemem_pfn;
	}
}

void memory_present(int nid, unsigned long start, unsigned long end)
{
	if (!mem_section) {
		unsigned long size = sizeof(struct mem_section *) * nr_section_roots();
		mem_section = static_cast<struct mem_section **>(__memblock_alloc_or_panic(size, 64, "memblocks_present"));
	}

	start &= PAGE_SECTION_MASK;
	mminit_validate_memmodel_limits(&start, &end);
	for (unsigned long pfn = start; pfn < end; pfn += PAGES_PER_SECTION) {
		unsigned long section_nr = pfn_to_section_nr(pfn);
		if (sparse_index_init(section_nr, nid))
			continue;
		struct mem_section *ms = __nr_to_section(section_nr);
		if (!ms->section_mem_map) {
			ms->section_mem_map = sparse_encode_early_nid(nid) | SECTION_IS_ONLINE;
			__section_mark_present(ms, section_nr);
		}
	}
}

void memblocks_present(void)
{
	unsigned long start, end;
	int i, nid;

	for_each_mem_pfn_range(i, MAX_NUMNODES, &start, &end, &nid)
		memory_present(nid, start, end);
}

static unsigned long next_present_section_nr(unsigned long section_nr)
{
	while (++section_nr <= __highest_present_section_nr) {
		if (present_section_nr(section_nr))
			return section_nr;
	}
	return ~0UL;
}

#define for_each_present_section_nr(start, section_nr)                            \
	for (section_nr = next_present_section_nr((start) - 1);                    \
	     section_nr != ~0UL && section_nr <= __highest_present_section_nr; \
	     section_nr = next_present_section_nr(section_nr))

static unsigned long first_present_section_nr(void) { return next_present_section_nr(~0UL); }

/* ---- The per-node descriptor buffer --------------------------------------- */

static void *sparsemap_buf;
static void *sparsemap_buf_end;

static unsigned long section_map_size(void) { return ALIGN(sizeof(struct page) * PAGES_PER_SECTION, 1UL << 21); }

static void sparse_buffer_init(unsigned long size, int nid)
{
	WARN_ON(sparsemap_buf);
	sparsemap_buf = memblock_alloc_exact_nid_raw(size, section_map_size(), MEMBLOCK_LOW_LIMIT,
						     MEMBLOCK_ALLOC_ACCESSIBLE, nid);
	sparsemap_buf_end = sparsemap_buf ? static_cast<char *>(sparsemap_buf) + size : nullptr;
}

static void sparse_buffer_free(unsigned long size)
{
	memblock_free(sparsemap_buf, size);
}

static void sparse_buffer_fini(void)
{
	unsigned long size = static_cast<char *>(sparsemap_buf_end) - static_cast<char *>(sparsemap_buf);
	if (sparsemap_buf && size > 0)
		sparse_buffer_free(size);
	sparsemap_buf = nullptr;
	sparsemap_buf_end = nullptr;
}

/* An aligned carve-out of the buffer; the gap skipped for alignment goes back to boot memory. */
void *sparse_buffer_alloc(unsigned long size)
{
	void *ptr = nullptr;

	if (sparsemap_buf) {
		ptr = PTR_ALIGN(sparsemap_buf, size);
		if (static_cast<char *>(ptr) + size > static_cast<char *>(sparsemap_buf_end)) {
			ptr = nullptr;
		} else {
			if (ptr > sparsemap_buf)
				sparse_buffer_free(static_cast<char *>(ptr) - static_cast<char *>(sparsemap_buf));
			sparsemap_buf = static_cast<char *>(ptr) + size;
		}
	}
	return ptr;
}

/* ---- Initialisation -------------------------------------------------------- */

void sparse_init_early_section(int nid, struct page *map, unsigned long pnum, unsigned long flags)
{
	struct mem_section *ms = __nr_to_section(pnum);
	ms->section_mem_map &= ~SECTION_MAP_MASK;
	ms->section_mem_map |= sparse_encode_mem_map(map, pnum) | SECTION_HAS_MEM_MAP | SECTION_IS_EARLY | flags;
}

static void sparse_mark_not_present(int nid, unsigned long pnum_begin, unsigned long pnum_end)
{
	unsigned long pnum;
	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		struct mem_section *ms = __nr_to_section(pnum);
		ms->section_mem_map = 0;
	}
}

/* Usage records, descriptors and pageblock flags for the node's present sections [pnum_begin, pnum_end). */
static void sparse_init_nid(int nid, unsigned long pnum_begin, unsigned long pnum_end, unsigned long map_count)
{
	unsigned long usage_size = sizeof(struct mem_section_usage);
	char *usage = static_cast<char *>(
		memblock_alloc_try_nid(usage_size * map_count, 64, MEMBLOCK_LOW_LIMIT, MEMBLOCK_ALLOC_ACCESSIBLE, nid));
	if (!usage) {
		pr_err("%s: node[%d] usemap allocation failed", "sparse_init_nid", nid);
		sparse_mark_not_present(nid, pnum_begin, pnum_end);
		return;
	}

	sparse_buffer_init(map_count * section_map_size(), nid);
	hugetlb_vmemmap_init_early(nid);

	unsigned long pnum;
	for_each_present_section_nr(pnum_begin, pnum) {
		if (pnum >= pnum_end)
			break;
		struct mem_section *ms = __nr_to_section(pnum);
		if (!preinited_vmemmap_section(ms)) {
			unsigned long pfn = section_nr_to_pfn(pnum);
			struct page *map = __populate_section_memmap(pfn, PAGES_PER_SECTION, nid, nullptr, nullptr);
			if (!map) {
				pr_err("%s: node[%d] memory map backing failed. Some memory will not be available.",
				       "sparse_init_nid", nid);
				ms->section_mem_map = 0;
				continue;
			}
			memmap_boot_pages_add(DIV_ROUND_UP(PAGES_PER_SECTION * sizeof(struct page), PAGE_SIZE));
			sparse_init_early_section(nid, map, pnum, 0);
		}
		ms->usage = reinterpret_cast<struct mem_section_usage *>(usage);
		usage += usage_size;
	}
	sparse_buffer_fini();
}

/* Builds the memory map of every present section, node by node. */
void sparse_init(void)
{
	memblocks_present();

	unsigned long pnum_begin = first_present_section_nr();
	if (pnum_begin == ~0UL)
		return;
	int nid_begin = sparse_early_nid(__nr_to_section(pnum_begin));
	unsigned long map_count = 1;

	/* pageblock_order is fixed at 9 (2 MiB) on this architecture: nothing to set. */
	unsigned long pnum_end;
	for_each_present_section_nr(pnum_begin + 1, pnum_end) {
		int nid = sparse_early_nid(__nr_to_section(pnum_end));
		if (nid == nid_begin) {
			map_count++;
			continue;
		}
		sparse_init_nid(nid_begin, pnum_begin, pnum_end, map_count);
		nid_begin = nid;
		pnum_begin = pnum_end;
		map_count = 1;
	}
	sparse_init_nid(nid_begin, pnum_begin, ~0UL, map_count);
}
