/* Temporary mappings of physical memory during boot, before the direct map
 * and vmalloc exist: 8 slots of up to 256 KiB in the fixmap area. */
#pragma once

#include <asm/fixmap.h>

void early_ioremap_init(void);
void early_ioremap_setup(void);
void *early_ioremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap(resource_size_t phys_addr, unsigned long size);
void *early_memremap_ro(resource_size_t phys_addr, unsigned long size);
void *early_memremap_prot(resource_size_t phys_addr, unsigned long size, unsigned long prot_val);
void *__early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot);
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
int copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);
pmd_t *early_ioremap_pmd(unsigned long addr);
bool is_early_ioremap_ptep(pte_t *ptep);
int check_early_ioremap_leak(void);
int early_ioremap_debug_setup(char *str);
