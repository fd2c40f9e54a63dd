#include "fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_shim.h"

#include <asm/paravirt_types.h>
#include <asm/special_insns.h>
#include <asm/mtrr.h>
#include <asm/pgalloc.h>
#include <asm/tlbflush.h>
#include <vorex/mm.h>
#include <vorex/iommu.h>
#include <vorex/mmap_lock.h>
#include <vorex/workqueue.h>
#include <vorex/sched.h>
#include <vorex/gfp.h>
#include <vorex/panic.h>
#include <vorex/start_kernel.h>

namespace pgt {
std::vector<ram_range> e820;
std::vector<unsigned int> features;
std::string log;
long free_pages_left = -1;
long brk_pages, memblock_pages, buddy_pages;
std::vector<std::pair<u64, u64>> memblock_requests;
u64 top_block;
long direct_map_pages[PG_LEVEL_NUM];
std::vector<unsigned long> flushed;
std::vector<std::pair<unsigned long, unsigned long>> valid_pfns;
std::vector<std::pair<unsigned long, unsigned long>> flushed_ranges;
unsigned char mtrr_uniform = 1;
}
using namespace pgt;

// Never destroyed: the pages stay reachable until the process ends.
static std::vector<void *> &host_pages = *new std::vector<void *>;

void *host_page()
{
	void *p = aligned_alloc(PAGE_SIZE, PAGE_SIZE);
	memset(p, 0, PAGE_SIZE);
	host_pages.push_back(p);
	return p;
}

// ---- What start-up and the linker provide ----
extern "C" {
unsigned int __pgtable_l5_enabled;
unsigned int pgdir_shift = PGDIR_SHIFT_L4;
unsigned int ptrs_per_p4d = 1;
unsigned long page_offset_base = __PAGE_OFFSET_BASE_L4;
unsigned long vmalloc_base = __VMALLOC_BASE_L4;
unsigned long vmemmap_base = __VMEMMAP_BASE_L4;
unsigned long phys_base;
alignas(4096) pgdval_t init_top_pgt[PTRS_PER_PGD];
struct cpuinfo_x86 boot_cpu_data;
}
enum system_states system_state = SYSTEM_SCHEDULING;

// ---- Platform hooks ----
static void nop(void) {}
static void init_mem_mapping_hook(void) { log += "[hyper init_mem_mapping]"; }
struct x86_init_ops x86_init = [] {
	x86_init_ops ops{};
	ops.hyper.init_after_bootmem = nop;
	ops.hyper.init_mem_mapping = init_mem_mapping_hook;
	return ops;
}();

// ---- Processor ----
static std::vector<unsigned int> cleared;
bool boot_cpu_has(unsigned int bit)
{
	for (unsigned int c : cleared)
		if (c == bit)
			return false;
	for (unsigned int f : features)
		if (f == bit)
			return true;
	return false;
}
void setup_clear_cpu_cap(unsigned int bit) { cleared.push_back(bit); }
void cr4_set_bits(unsigned long mask) { native_write_cr4(native_read_cr4() | mask); }
unsigned long mmu_cr4_features;
void cr4_set_bits_and_update_boot(unsigned long mask)
{
	mmu_cr4_features |= mask;
	cr4_set_bits(mask);
}
void __flush_tlb_all(void) { log += "[flush all]"; }
void flush_tlb_one_kernel(unsigned long addr) { flushed.push_back(addr); }
void flush_tlb_kernel_range(unsigned long start, unsigned long end) { flushed_ranges.push_back({ start, end }); }
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	*uniform = mtrr_uniform;
	return MTRR_TYPE_UNCACHABLE;
}
bool mmap_read_trylock(struct mm_struct *mm) { return true; }
void mmap_read_unlock(struct mm_struct *mm) {}
void cond_resched(void) {}
void dump_page(const struct page *page, const char *reason) { log += std::string("[dump_page: ") + reason + "]"; }
void update_page_count(int level, unsigned long pages) { direct_map_pages[level] += pages; }
void pti_check_boottime_disable(void) {}

// ---- Firmware map and boot allocator ----
bool e820__mapped_any(u64 start, u64 end, enum e820_type type)
{
	for (const auto &r : e820)
		if (r.type == type && r.start < end && r.end > start)
			return true;
	return false;
}
unsigned long max_pfn, max_low_pfn;
unsigned long _brk_end;

void *extend_brk(size_t size, size_t align)
{
	void *p = aligned_alloc(PAGE_SIZE, size);
	memset(p, 0, size);
	host_pages.push_back(p);
	brk_pages += size / PAGE_SIZE;
	return p;
}

phys_addr_t memblock_phys_alloc_range(phys_addr_t size, phys_addr_t align, phys_addr_t start, phys_addr_t end)
{
	if (size == PMD_SIZE && align == PMD_SIZE)
		return top_block;
	memblock_requests.push_back({ start, end });
	memblock_pages += size / PAGE_SIZE;
	void *p = aligned_alloc(PAGE_SIZE, size);
	host_pages.push_back(p);
	return (phys_addr_t)(unsigned long)p;
}
int memblock_phys_free(phys_addr_t, phys_addr_t) { return 0; }

bool memblock_is_region_memory(phys_addr_t base, phys_addr_t size)
{
	for (const auto &r : e820)
		if (r.type == E820_TYPE_RAM && base >= r.start && base + size <= r.end)
			return true;
	return false;
}

void __next_mem_pfn_range(int *idx, int nid, unsigned long *out_start_pfn, unsigned long *out_end_pfn, int *out_nid)
{
	for (int i = *idx + 1; i < (int)e820.size(); i++) {
		if (e820[i].type != E820_TYPE_RAM)
			continue;
		unsigned long s = PFN_UP(e820[i].start), e = PFN_DOWN(e820[i].end);
		if (s >= e)
			continue;
		*out_start_pfn = s;
		*out_end_pfn = e;
		if (out_nid)
			*out_nid = 0;
		*idx = i;
		return;
	}
	*idx = -1;
}

void *memblock_alloc(size_t size, size_t align)
{
	memblock_pages++;
	return host_page();
}

// ---- Page allocator ----
unsigned long get_free_pages_noprof(gfp_t gfp_mask, unsigned int order)
{
	if (free_pages_left == 0)
		return 0;
	if (free_pages_left > 0)
		free_pages_left--;
	buddy_pages++;
	void *p = aligned_alloc(PAGE_SIZE << order, PAGE_SIZE << order);
	if (gfp_mask & __GFP_ZERO)
		memset(p, 0, PAGE_SIZE << order);
	host_pages.push_back(p);
	return (unsigned long)p;
}

bool pfn_valid(unsigned long pfn)
{
	for (const auto &r : valid_pfns)
		if (pfn >= r.first && pfn < r.second)
			return true;
	return false;
}

// ---- Page descriptors over an arena of host pages ----
#define ARENA_PAGES 256
static char *arena;
static struct page *arena_desc;
static bool arena_used[ARENA_PAGES];
long table_stat, kernel_table_frees, pages_freed;

void use_page_arena()
{
	if (!arena) {
		arena = static_cast<char *>(aligned_alloc(PAGE_SIZE, ARENA_PAGES * PAGE_SIZE));
		arena_desc = new struct page[ARENA_PAGES];
	}
	memset(arena_used, 0, sizeof(arena_used));
	page_offset_base = 0;
	vmemmap_base = (unsigned long)arena_desc - ((unsigned long)arena >> PAGE_SHIFT) * sizeof(struct page);
}

std::pair<unsigned long, unsigned long> arena_pfn_range()
{
	unsigned long first = (unsigned long)arena >> PAGE_SHIFT;
	return { first, first + ARENA_PAGES };
}

struct page *arena_page(unsigned int i) { return &arena_desc[i]; }

long arena_pages_in_use()
{
	long n = 0;
	for (bool u : arena_used)
		n += u;
	return n;
}

struct page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int nid, nodemask_t *nodemask)
{
	unsigned int n = 1u << order;

	if (free_pages_left == 0)
		return nullptr;
	for (unsigned int i = 0; i + n <= ARENA_PAGES; i += n) {
		bool free = true;
		for (unsigned int j = 0; j < n; j++)
			free &= !arena_used[i + j];
		if (!free)
			continue;
		if (free_pages_left > 0)
			free_pages_left--;
		for (unsigned int j = 0; j < n; j++) {
			arena_used[i + j] = true;
			memset(&arena_desc[i + j], 0, sizeof(struct page));
			arena_desc[i + j].page_type = PAGE_TYPE_NONE;
		}
		if (gfp & __GFP_ZERO)
			memset(arena + i * PAGE_SIZE, 0, n * PAGE_SIZE);
		else
			memset(arena + i * PAGE_SIZE, 0xa5, n * PAGE_SIZE);
		return &arena_desc[i];
	}
	return nullptr;
}

void __free_pages(struct page *page, unsigned int order)
{
	long i = page - arena_desc;
	EXPECT_EQ(page->page_type, PAGE_TYPE_NONE) << "freed while typed";
	for (unsigned int j = 0; j < (1u << order); j++) {
		EXPECT_TRUE(arena_used[i + j]) << "double free";
		arena_used[i + j] = false;
	}
	pages_freed += 1L << order;
}

void pagetable_nr_stat_add(long pages) { table_stat += pages; }

// Work runs as soon as it is queued; after boot each kernel table freed
// queues the freeing work once.
struct workqueue_struct *system_percpu_wq;
extern "C" bool queue_work_on(int cpu, struct workqueue_struct *wq, struct work_struct *work)
{
	if (system_state != SYSTEM_BOOTING)
		kernel_table_frees++;
	work->func(work);
	return true;
}
std::vector<std::pair<unsigned long, unsigned long>> iommu_invalidations;
void iommu_sva_invalidate_kva_range(unsigned long start, unsigned long end)
{
	iommu_invalidations.push_back({ start, end });
}

// ---- Boot-time paging set-up ----
extern "C" {
alignas(4096) pmdval_t level2_kernel_pgt[PTRS_PER_PMD];
char __brk_base[1];
}
struct memblock memblock;
int memblock_set_node(phys_addr_t base, phys_addr_t size, struct memblock_type *type, int nid) { return 0; }
unsigned long zone_limits[MAX_NR_ZONES];
void free_area_init(unsigned long *max_zone_pfn) { memcpy(zone_limits, max_zone_pfn, sizeof(zone_limits)); }
void sparse_init(void) {}
void pci_iommu_alloc(void) {}

// ---- Kernel log and panic ----
extern "C" int vprintk(const char *fmt, va_list args)
{
	char buf[1024];
	while (fmt[0] == '\001' && fmt[1])
		fmt += 2;
	vsnprintf(buf, sizeof(buf), fmt, args);
	log += buf;
	return 0;
}
extern "C" void __warn_printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintk(fmt, ap);
	va_end(ap);
}
extern "C" void panic(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	throw panic_error{ buf };
}

// ---- Resetting ----
void reset_machine()
{
	for (void *p : host_pages)
		free(p);
	host_pages.clear();
	reset_direct_map_state();
	memset(init_top_pgt, 0, sizeof(init_top_pgt));
	__pgtable_l5_enabled = 0;
	pgdir_shift = PGDIR_SHIFT_L4;
	ptrs_per_p4d = 1;
	e820.clear();
	features.clear();
	cleared.clear();
	log.clear();
	free_pages_left = -1;
	brk_pages = memblock_pages = buddy_pages = 0;
	memblock_requests.clear();
	top_block = 0;
	memset(direct_map_pages, 0, sizeof(direct_map_pages));
	flushed.clear();
	valid_pfns.clear();
	flushed_ranges.clear();
	mtrr_uniform = 1;
	page_offset_base = __PAGE_OFFSET_BASE_L4;
	table_stat = kernel_table_frees = pages_freed = 0;
	init_mm.pgtables_bytes.counter = 0;
	max_pfn = max_low_pfn = 0;
	boot_cpu_data = {};
	host_cr3 = host_cr4 = 0;
	mmu_cr4_features = 0;
	system_state = SYSTEM_SCHEDULING;
	iommu_invalidations.clear();
	physical_mask = (1UL << 52) - 1;
}

walk_result walk_kernel(unsigned long va)
{
	pgd_t *pgd = pgd_offset_pgd(init_mm.pgd, va);
	if (pgd_none(*pgd))
		return { PG_LEVEL_NONE, 0 };
	p4d_t *p4d = p4d_offset(pgd, va);
	if (p4d_none(*p4d))
		return { PG_LEVEL_NONE, 0 };
	pud_t *pud = pud_offset(p4d, va);
	if (!pud_present(*pud))
		return { PG_LEVEL_NONE, pud_val(*pud) };
	if (pud_leaf(*pud))
		return { PG_LEVEL_1G, pud_val(*pud) };
	pmd_t *pmd = pmd_offset(pud, va);
	if (!(pmd_val(*pmd) & _PAGE_PRESENT))
		return { PG_LEVEL_NONE, pmd_val(*pmd) };
	if (pmd_leaf(*pmd))
		return { PG_LEVEL_2M, pmd_val(*pmd) };
	pte_t *pte = pte_offset_kernel(pmd, va);
	if (!(pte_val(*pte) & _PAGE_PRESENT))
		return { PG_LEVEL_NONE, pte_val(*pte) };
	return { PG_LEVEL_4K, pte_val(*pte) };
}

// ---- Memory-map blocks: host memory, as the boot allocator would give ----
long vmemmap_blocks;
void *vmemmap_alloc_block(unsigned long size, int node)
{
	void *p = aligned_alloc(size, size);
	memset(p, 0x5a, size);
	host_pages.push_back(p);
	vmemmap_blocks++;
	return p;
}
void *vmemmap_alloc_block_buf(unsigned long size, int node, struct vmem_altmap *altmap)
{
	return vmemmap_alloc_block(size, node);
}
