/* Start-up steps of the memory code whose subsystems are not built yet (or
 * not built here); stand-ins in mm_init_seams.cpp, weak. */
#pragma once

#include <vorex/vmalloc.h>

void hugetlb_bootmem_alloc(void);
void hugetlb_bootmem_struct_page_init(void);
void kmem_cache_init(void);
void pgtable_cache_init(void);
void pti_init(void);
void mm_cache_init(void);
void execmem_init(void);
void buffer_init(void);
void page_alloc_sysctl_init(void);
void arch_mm_preinit(void);
void mem_init(void);
