#include "fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_shim.h"

#include <asm/paravirt_types.h>
#include <asm/special_insns.h>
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
long page_count[PG_LEVEL_NUM];
std::vector<unsigned long> flushed;
std::vector<std::pair<pgd_t *, struct mm_struct *>> pgd_list;
std::vector<std::pair<unsigned long, unsigned long>> valid_pfns;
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
enum system_states system_state = SYSTEM_BOOTING;

// ---- Platform hooks ----
static void nop(void) {}
static void init_mem_mapping_hook(void) { log += "[hyper init_mem_mapping]"; }
struct x86_init_ops x86_init = { { nop, init_mem_mapping_hook } };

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
void update_page_count(int level, unsigned long pages) { page_count[level] += pages; }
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

void pgd_list_walk(void (*fn)(pgd_t *pgd, struct mm_struct *mm, void *arg), void *arg)
{
	for (auto &e : pgd_list)
		fn(e.first, e.second, arg);
}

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
extern "C" int _printk(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int r = vprintk(fmt, ap);
	va_end(ap);
	return r;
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
	memset(page_count, 0, sizeof(page_count));
	flushed.clear();
	pgd_list.clear();
	valid_pfns.clear();
	max_pfn = max_low_pfn = 0;
	boot_cpu_data = {};
	host_cr3 = host_cr4 = 0;
	mmu_cr4_features = 0;
	system_state = SYSTEM_BOOTING;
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
