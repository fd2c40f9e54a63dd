/* What the x86 memory code shares inside arch/x86/mm, and what it uses of
 * other subsystems (the boot memory allocator, the firmware memory map, the
 * page allocator, the processor set-up). */
#pragma once

#include <asm/e820.h>
#include <asm/pgtable.h>
#include <asm/setup.h>
#include <vorex/gfp.h>
#include <vorex/memblock.h>
#include <vorex/range.h>
#include <vorex/spinlock.h>
#include <vorex/types.h>

/* Page sizes a direct-map piece may use, as bits of a page-size mask. */
enum pg_level {
	PG_LEVEL_NONE,
	PG_LEVEL_4K,
	PG_LEVEL_2M,
	PG_LEVEL_1G,
	PG_LEVEL_512G,
	PG_LEVEL_NUM
};

/* One piece of a direct-mapping request. */
struct map_range {
	u64 start;
	u64 end;
	u32 page_size_mask;
};

#define NR_RANGE_MR	5
#define INIT_PGT_BUF_SIZE (8 * PAGE_SIZE)
#define ISA_END_ADDRESS	0x100000UL

extern unsigned int page_size_mask;
extern int direct_gbpages;
extern bool after_bootmem;
extern unsigned long max_pfn_mapped;
extern unsigned long max_low_pfn_mapped;
extern pgd_t trampoline_pgd_entry;

void *alloc_low_pages(unsigned int num);
static inline void *alloc_low_page(void) { return alloc_low_pages(1); }
unsigned long kernel_physical_mapping_init(unsigned long paddr_start, unsigned long paddr_end,
					   unsigned long page_size_mask, pgprot_t prot);
unsigned long init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot);
int split_mem_range(struct map_range *mr, int nr_range, unsigned long start, unsigned long end);
int save_mr(struct map_range *mr, int nr_range, unsigned long start_pfn, unsigned long end_pfn,
	    unsigned long page_size_mask);
void adjust_range_page_size_mask(struct map_range *mr, int nr_range);
u64 init_range_memory_mapping(unsigned long r_start, unsigned long r_end);
void early_alloc_pgt_buf(void);
void init_mem_mapping(void);
void probe_page_size_mask(void);
void setup_pcid(void);
/* Where a failed late mapping stopped, and forgetting it (tests). */
void reset_direct_map_state(void);
void x86_configure_nx(void);

/* Boot-time paging set-up around the direct mapping. */
void cleanup_highmap(void);
void initmem_init(void);
void paging_init(void);
void zone_sizes_init(void);
void arch_mm_preinit(void);
void mem_init(void);
/* Sparse memory model set-up, the zone set-up, the IOMMU's boot memory. */
void sparse_init(void);
void free_area_init(unsigned long *max_zone_pfn);
void pci_iommu_alloc(void);

/* ---- The firmware memory map and the boot memory allocator ---- */
extern unsigned long max_pfn;
extern unsigned long max_low_pfn;
/* End of the break area in use (0 until the first extension). */
extern unsigned long _brk_end;

/* ---- Processor set-up ---- */
void setup_clear_cpu_cap(unsigned int bit);
/* Set CR4 bits now and in the value CPUs started later load. */
void cr4_set_bits_and_update_boot(unsigned long mask);
void cr4_set_bits(unsigned long mask);

/* ---- TLB (local flushes) ---- */
#include <asm/tlbflush.h>

/* ---- Direct-map statistics, isolation, platform hooks ---- */
void update_page_count(int level, unsigned long pages);
void pti_check_boottime_disable(void);
#include <asm/x86_init.h>

/* Every top-level table but the kernel's, with its owner (the PGD list). */
extern spinlock_t pgd_lock;
void pgd_list_walk(void (*fn)(pgd_t *pgd, struct mm_struct *mm, void *arg), void *arg);

/* The frame has a page descriptor (sparse memory map). */
bool pfn_valid(unsigned long pfn);
