/*
 * Per-CPU allocator internals: chunks, their area maps and block hints, the
 * slot lists and the geometry fixed by the first chunk.
 */
#pragma once

#include <vorex/list.h>
#include <vorex/percpu.h>
#include <vorex/types.h>

#define PCPU_BITMAP_BLOCK_SIZE 4096
#define PCPU_BITMAP_BLOCK_BITS (PCPU_BITMAP_BLOCK_SIZE >> PCPU_MIN_ALLOC_SHIFT)
#define PCPU_SLOT_BASE_SHIFT 5
/* Empty populated pages the balance work keeps ready for atomic requests. */
#define PCPU_EMPTY_POP_PAGES_LOW 2
#define PCPU_EMPTY_POP_PAGES_HIGH 4

/* Free-space summary of one 4096-byte block or of a whole chunk, in map bits. */
struct pcpu_block_md {
	int scan_hint;		/* a known free run before the contig hint */
	int scan_hint_start;
	int contig_hint;	/* the largest free run */
	int contig_hint_start;
	int left_free;		/* free bits at the start */
	int right_free;		/* free bits at the end */
	int first_free;		/* lowest free bit */
	int nr_bits;		/* size of the region */
};

struct obj_cgroup;

struct pcpu_chunk {
	struct list_head list;		/* in one slot list */
	int free_bytes;			/* free bytes per unit */
	struct pcpu_block_md chunk_md;
	unsigned long *bound_map;	/* area starts, and the bit past each end */
	void *base_addr;		/* unit 0's address */
	unsigned long *alloc_map;	/* set = allocated */
	struct pcpu_block_md *md_blocks;
	void *data;			/* the chunk's virtual areas */
	bool immutable;			/* statically set up: population fixed */
	bool isolated;			/* withheld while empty pages are returned */
	int start_offset;		/* unmanaged bytes at the start of the unit */
	int end_offset;			/* unmanaged bytes at the end of the unit */
	struct obj_cgroup **obj_exts;	/* charged cgroup per minimum unit */
	int nr_pages;			/* pages per unit */
	int nr_populated;		/* pages backed by memory */
	int nr_empty_pop_pages;		/* backed pages that are entirely free */
	unsigned long populated[];	/* page backed in every unit */
};

/* Geometry and state shared by the allocator and its bookkeeping. */
extern int pcpu_unit_pages;
extern int pcpu_unit_size;
extern int pcpu_nr_units;
extern int pcpu_nr_slots;
extern int pcpu_sidelined_slot;
extern int pcpu_free_slot;
extern int pcpu_to_depopulate_slot;
extern struct list_head *pcpu_chunk_lists;
extern struct pcpu_chunk *pcpu_first_chunk;
extern struct pcpu_chunk *pcpu_reserved_chunk;
extern int pcpu_nr_empty_pop_pages;

static inline int pcpu_chunk_map_bits(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * (4096 / PCPU_MIN_ALLOC_SIZE);
}

static inline int pcpu_chunk_nr_blocks(const struct pcpu_chunk *chunk)
{
	return chunk->nr_pages * 4096 / PCPU_BITMAP_BLOCK_SIZE;
}

static inline int pcpu_nr_pages_to_map_bits(int pages) { return pages * 4096 / PCPU_MIN_ALLOC_SIZE; }

/* Area map and hints (under pcpu_lock). */
int __pcpu_size_to_slot(int size);
int pcpu_size_to_slot(int size);
int pcpu_chunk_slot(const struct pcpu_chunk *chunk);
void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot);
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot);
void pcpu_isolate_chunk(struct pcpu_chunk *chunk);
void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk);
void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr);
void pcpu_init_md_blocks(struct pcpu_chunk *chunk);
void pcpu_block_update(struct pcpu_block_md *block, int start, int end);
void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index);
void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan);
void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits);
void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits);
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only);
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start);
int pcpu_free_area(struct pcpu_chunk *chunk, int off);
