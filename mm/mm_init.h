/* Memory map initialisation and the hand-over of boot memory. */
#pragma once

#include <vorex/mm.h>

enum meminit_context {
	MEMINIT_EARLY,
	MEMINIT_HOTPLUG,
};

#define HASH_TABLE_EARLY 0x1
#define HASH_TABLE_ZERO 0x2

extern unsigned long zone_lowest_pfn[MAX_NR_ZONES];
extern unsigned long zone_highest_pfn[MAX_NR_ZONES];
extern unsigned long movable_start_pfn;
extern unsigned long kernelcore_frames, kernelcore_percent;
extern unsigned long movablecore_frames, movablecore_percent;
extern bool &kernelcore_mirror;
void totalram_pages_inc(void);
extern int movable_zone;
extern unsigned long boot_kernel_frames, boot_all_frames;
extern unsigned long highest_memmap_frame;
extern int mminit_verbosity;
extern bool init_on_alloc_requested, init_on_free_requested;
/* End of the memory the architecture maps (exclusive frame). */
extern unsigned long max_low_frame;
extern void *high_memory;

int cmdline_parse_core(char *p, unsigned long *core, unsigned long *percent);
int cmdline_parse_kernelcore(char *p);
int cmdline_parse_movablecore(char *p);
int early_init_on_alloc(char *buf);
int early_init_on_free(char *buf);
int set_mminit_loglevel(char *str);
void mminit_verify_pageflags_layout(void);
void mminit_verify_zonelist(void);

void get_pfn_range_for_nid(unsigned int nid, unsigned long *start_pfn, unsigned long *end_pfn);
unsigned long absent_pages_in_range(unsigned long start_pfn, unsigned long end_pfn);
unsigned long node_map_pfn_alignment(void);
void find_zone_movable_pfns_for_nodes(void);
void free_area_init(unsigned long *max_zone_pfn);
void free_area_init_node(int nid);
void __init_single_page(struct page *page, unsigned long pfn, unsigned long zone, int nid);
void memmap_init_range(unsigned long size, int nid, unsigned long zone, unsigned long start_pfn,
		       unsigned long zone_end_pfn, int context, void *altmap, int migratetype, bool isolate);
void memmap_init(void);
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid);
void memblock_free_pages(struct page *page, unsigned long pfn, unsigned int order);
unsigned long memblock_free_all(void);
void count_boot_free_frames(void);
unsigned long large_system_hash_entries(unsigned long bucketsize, unsigned long numentries, int scale,
					unsigned long low_limit, unsigned long high_limit);
void *alloc_large_system_hash(const char *tablename, unsigned long bucketsize, unsigned long numentries,
			      int scale, int flags, unsigned int *_hash_shift, unsigned int *_hash_mask,
			      unsigned long low_limit, unsigned long high_limit);
