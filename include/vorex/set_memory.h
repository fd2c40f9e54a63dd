/* Direct-map attributes of single pages. */
#pragma once

struct page;

/* Mark the page's direct-map entry not present / restore it; no TLB flush. */
int set_direct_map_invalid_noflush(struct page *page);
int set_direct_map_default_noflush(struct page *page);

/* Kernel pages from addr on become read-only. */
int set_memory_ro(unsigned long addr, int numpages);
