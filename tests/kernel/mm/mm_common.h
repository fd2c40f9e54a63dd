// Helpers shared by the physical-memory cases.
#pragma once

#include <vorex/gfp.h>
#include <vorex/mm.h>
#include <vorex/mmzone.h>
#include <vorex/vmstat.h>

// Free pages of the whole system with every per-CPU list drained and every
// per-CPU counter difference folded in: exact, whatever the lists held.
unsigned long mm_settled_free_pages(void);

// Does a zone up to highest hold a free block of at least this order? Maps
// cut into small pieces have none of the larger orders at all.
bool mm_free_block_exists(enum zone_type highest, unsigned int order);

// Records in the kernel log from sequence number seq on whose text contains
// needle.
unsigned int mm_log_count_since(u64 seq, const char *needle);
u64 mm_log_next_seq(void);

// A chain of allocated blocks kept through their descriptors' lru link.
struct mm_block_chain {
	struct list_head head;
	unsigned long blocks;
};
void mm_chain_init(struct mm_block_chain *c);
void mm_chain_add(struct mm_block_chain *c, struct page *page, unsigned int order);
// Frees every block (each at the order it was added with) and empties the chain.
void mm_chain_free(struct mm_block_chain *c);
