/* The identity-map builder's request: how to get and free table pages and
 * which entry bits to write. Shared by the kernel and the decompressor. */
#pragma once

#include <asm/pgtable_types.h>

struct x86_mapping_info {
	void *(*alloc_pgt_page)(void *context);	/* zeroed page or NULL */
	void (*free_pgt_page)(void *page, void *context);
	void *context;
	unsigned long page_flag;	/* bits of leaf entries */
	unsigned long offset;		/* virtual = physical + offset */
	bool direct_gbpages;		/* 1 GiB leaves allowed */
	unsigned long kernpg_flag;	/* bits of table links; 0: 0x63 */
};

int kernel_ident_mapping_init(struct x86_mapping_info *info, pgd_t *pgd_page, unsigned long pstart,
			      unsigned long pend);
void kernel_ident_mapping_free(struct x86_mapping_info *info, pgd_t *pgd);
