/*
 * Page attribute table and memory-type reservations: which cache mode each
 * physical range is mapped with, so no two mappings of it disagree.
 */
#pragma once

#include <asm/io.h>
#include <asm/pgtable_types.h>

struct file;

extern int pat_debug_on;

bool pat_enabled(void);
void pat_disable(const char *msg_reason);
void pat_bp_init(void);
void pat_cpu_init(void);

pgprot_t pgprot_writecombine(pgprot_t prot);
pgprot_t pgprot_writethrough(pgprot_t prot);
bool pat_pfn_immune_to_uc_mtrr(unsigned long pfn);

/* Reservations of [start, end); *new_type (optional) gets the mode to use. */
int memtype_reserve(u64 start, u64 end, enum page_cache_mode req_type, enum page_cache_mode *new_type);
int memtype_free(u64 start, u64 end);
enum page_cache_mode lookup_memtype(u64 paddr);
int memtype_kernel_map_sync(u64 base, unsigned long size, enum page_cache_mode pcm);
int memtype_reserve_io(resource_size_t start, resource_size_t end, enum page_cache_mode *type);
void memtype_free_io(resource_size_t start, resource_size_t end);
bool is_new_memtype_allowed(u64 paddr, unsigned long size, enum page_cache_mode pcm_old,
			    enum page_cache_mode pcm_new);
int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size);
void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size);

/* Raw frame mappings of user address spaces. */
int pfnmap_setup_cachemode(unsigned long pfn, unsigned long size, pgprot_t *prot);
int pfnmap_track(unsigned long pfn, unsigned long size, pgprot_t *prot);
void pfnmap_untrack(unsigned long pfn, unsigned long size);

/* The memory device's mappings. */
pgprot_t phys_mem_access_prot(struct file *file, unsigned long pfn, unsigned long size, pgprot_t vma_prot);

/* Changes the direct map's cache mode for [vaddr, vaddr + size). */
int ioremap_change_attr(unsigned long vaddr, unsigned long size, enum page_cache_mode pcm);
void __iomem *ioremap_prot(resource_size_t phys_addr, size_t size, pgprot_t prot);
