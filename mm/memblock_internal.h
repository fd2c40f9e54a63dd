/* What the boot memory allocator calls in other parts of the memory
 * manager and the firmware code. */
#pragma once

#include <vorex/types.h>

#ifndef PFN_UP
#define PFN_UP(x) (((x) + PAGE_SIZE - 1) >> PAGE_SHIFT)
#define PFN_DOWN(x) ((x) >> PAGE_SHIFT)
#define PFN_PHYS(x) ((phys_addr_t)(x) << PAGE_SHIFT)
#endif

struct page;

/* The slab allocator has started. */
bool slab_is_available(void);
/* The "kernelcore=mirror" setting. */
extern bool mirrored_kernelcore;
/* Hand-over helpers of the page allocator. */
struct page *pfn_to_page(unsigned long pfn);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);
void totalram_pages_inc(void);
unsigned long free_reserved_area(void *start, void *end, int poison, const char *s);
/* Memory the firmware hands over unaccepted is accepted before use. */
void accept_memory(phys_addr_t start, unsigned long size);
