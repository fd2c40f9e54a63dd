/*
 * Stand-ins for the start-up steps that mm_core_init and the late memory
 * start-up call but whose subsystems do not exist yet. Weak: the real
 * definitions replace them.
 */
#include <vorex/compiler.h>

#include "mm_init_seams.h"

// No boot-time huge pages are reserved (no HugeTLB pool yet).
__weak void hugetlb_bootmem_alloc(void) {}
__weak void hugetlb_bootmem_struct_page_init(void) {}

// The slab allocator is not started yet.
__weak void kmem_cache_init(void) {}

// No page-table or address-space caches, no executable-memory areas.
__weak void pgtable_cache_init(void) {}
__weak void mm_cache_init(void) {}
__weak void execmem_init(void) {}

// No buffer heads (no block layer), no sysctl tables.
__weak void buffer_init(void) {}
__weak void page_alloc_sysctl_init(void) {}
