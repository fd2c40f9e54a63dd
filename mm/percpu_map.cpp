/*
 * Per-CPU allocator bookkeeping: every chunk has one allocation bitmap for
 * all its units (a bit per 4-byte minimum unit), a boundary bitmap marking
 * where areas start, and hints summarising the free space of each 4096-byte
 * block and of the whole chunk, so that most searches never touch the
 * bitmap. Chunks sit on slot lists by the size of their largest free run.
 * Everything here runs under pcpu_lock.
 */
#include <vorex/bitmap.h>
#include <vorex/bitops.h>
#include <vorex/find.h>
#include <vorex/minmax.h>

#include "percpu-internal.h"

int pcpu_unit_pages;
int pcpu_unit_size;
int pcpu_nr_units;
int pcpu_nr_slots;
int pcpu_sidelined_slot;
int pcpu_free_slot;
int pcpu_to_depopulate_slot;
struct list_head *pcpu_chunk_lists;
struct pcpu_chunk *pcpu_first_chunk;
struct pcpu_chunk *pcpu_reserved_chunk;
/* Entirely free populated pages of all chunks but the reserved and isolated ones. */
int pcpu_nr_empty_pop_pages;

static inline int pcpu_off_to_block_index(int off) { return off / PCPU_BITMAP_BLOCK_BITS; }
static inline int pcpu_off_to_block_off(int off) { return off & (PCPU_BITMAP_BLOCK_BITS - 1); }
static inline int pcpu_block_off_to_off(int index, int off) { return index * PCPU_BITMAP_BLOCK_BITS + off; }

static inline unsigned long *pcpu_index_alloc_map(struct pcpu_chunk *chunk, int index)
{
	return chunk->alloc_map + index * PCPU_BITMAP_BLOCK_BITS / BITS_PER_LONG;
}

static inline int align_up(int v, size_t align) { return (int)((v + align - 1) & ~(align - 1)); }

/* Do [a, b) and [x, y) overlap? */
static inline bool pcpu_region_overlap(int a, int b, int x, int y) { return a < y && x < b; }

int __pcpu_size_to_slot(int size)
{
	int highbit = fls(size);
	return max(highbit - PCPU_SLOT_BASE_SHIFT + 2, 1);
}

int pcpu_size_to_slot(int size)
{
	if (size == pcpu_unit_size)
		return pcpu_free_slot;
	return __pcpu_size_to_slot(size);
}

int pcpu_chunk_slot(const struct pcpu_chunk *chunk)
{
	const struct pcpu_block_md *chunk_md = &chunk->chunk_md;

	if (chunk->free_bytes < PCPU_MIN_ALLOC_SIZE || chunk_md->contig_hint == 0)
		return 0;
	return pcpu_size_to_slot(chunk_md->contig_hint * PCPU_MIN_ALLOC_SIZE);
}

static void __pcpu_chunk_move(struct pcpu_chunk *chunk, int slot, bool move_front)
{
	if (chunk == pcpu_reserved_chunk)
		return;
	if (move_front)
		list_move(&chunk->list, &pcpu_chunk_lists[slot]);
	else
		list_move_tail(&chunk->list, &pcpu_chunk_lists[slot]);
}

void pcpu_chunk_move(struct pcpu_chunk *chunk, int slot) { __pcpu_chunk_move(chunk, slot, true); }

/*
 * Puts a chunk on the list of its current slot: at the head when its
 * largest free run grew, at the tail when it shrank. Isolated chunks stay
 * where they are.
 */
void pcpu_chunk_relocate(struct pcpu_chunk *chunk, int oslot)
{
	int nslot = pcpu_chunk_slot(chunk);

	if (chunk->isolated)
		return;
	if (oslot != nslot)
		__pcpu_chunk_move(chunk, nslot, oslot < nslot);
}

void pcpu_isolate_chunk(struct pcpu_chunk *chunk)
{
	if (!chunk->isolated) {
		chunk->isolated = true;
		pcpu_nr_empty_pop_pages -= chunk->nr_empty_pop_pages;
	}
	list_move(&chunk->list, &pcpu_chunk_lists[pcpu_to_depopulate_slot]);
}

void pcpu_reintegrate_chunk(struct pcpu_chunk *chunk)
{
	if (chunk->isolated) {
		chunk->isolated = false;
		pcpu_nr_empty_pop_pages += chunk->nr_empty_pop_pages;
		pcpu_chunk_relocate(chunk, -1);
	}
}

void pcpu_update_empty_pages(struct pcpu_chunk *chunk, int nr)
{
	chunk->nr_empty_pop_pages += nr;
	if (chunk != pcpu_reserved_chunk && !chunk->isolated)
		pcpu_nr_empty_pop_pages += nr;
}

static void pcpu_init_md_block(struct pcpu_block_md *block, int nr_bits)
{
	block->scan_hint = 0;
	block->scan_hint_start = 0;
	block->contig_hint = nr_bits;
	block->contig_hint_start = 0;
	block->left_free = nr_bits;
	block->right_free = nr_bits;
	block->first_free = 0;
	block->nr_bits = nr_bits;
}

void pcpu_init_md_blocks(struct pcpu_chunk *chunk)
{
	pcpu_init_md_block(&chunk->chunk_md, pcpu_chunk_map_bits(chunk));
	for (int i = 0; i < pcpu_chunk_nr_blocks(chunk); i++)
		pcpu_init_md_block(&chunk->md_blocks[i], PCPU_BITMAP_BLOCK_BITS);
}

/*
 * Folds the free run [start, end) into a hint record. The contig hint is
 * the largest run (ties go to the better-aligned start); the scan hint is
 * a run before it that a search for more than its size may skip.
 */
void pcpu_block_update(struct pcpu_block_md *block, int start, int end)
{
	int contig = end - start;

	block->first_free = min(block->first_free, start);
	if (start == 0)
		block->left_free = contig;
	if (end == block->nr_bits)
		block->right_free = contig;

	if (contig > block->contig_hint) {
		if (start > block->contig_hint_start) {
			if (block->contig_hint > block->scan_hint) {
				block->scan_hint_start = block->contig_hint_start;
				block->scan_hint = block->contig_hint;
			} else if (start < block->scan_hint_start) {
				/* Keep scan_hint_start < contig_hint_start. */
				block->scan_hint = 0;
			}
		} else {
			block->scan_hint = 0;
		}
		block->contig_hint_start = start;
		block->contig_hint = contig;
	} else if (contig == block->contig_hint) {
		if (block->contig_hint_start && (!start || __ffs(start) > __ffs(block->contig_hint_start))) {
			/* start is better aligned */
			block->contig_hint_start = start;
			if (start < block->scan_hint_start && block->contig_hint > block->scan_hint)
				block->scan_hint = 0;
		} else if (start < block->contig_hint_start &&
			   (start > block->scan_hint_start || block->contig_hint > block->scan_hint)) {
			/*
			 * An equal run after the contig hint is no scan hint:
			 * one there would be promoted over the runs after it
			 * (and the block's right_free) at the next refresh.
			 */
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	} else {
		if (start < block->contig_hint_start &&
		    (contig > block->scan_hint || (contig == block->scan_hint && start > block->scan_hint_start))) {
			block->scan_hint_start = start;
			block->scan_hint = contig;
		}
	}
}

/*
 * A free run the area search passed over, as a scan-hint candidate for its
 * block (runs crossing a block boundary are left to the next refresh).
 */
static void pcpu_block_update_scan(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = s_off + bits;

	if (e_off > PCPU_BITMAP_BLOCK_BITS)
		return;

	int s_index = pcpu_off_to_block_index(bit_off);
	/* The search may have aligned past free bits: scan back for the start. */
	int l_bit = (int)find_last_bit(pcpu_index_alloc_map(chunk, s_index), s_off);
	s_off = (s_off == l_bit) ? 0 : l_bit + 1;
	pcpu_block_update(&chunk->md_blocks[s_index], s_off, e_off);
}

/*
 * Where a hint refresh starts scanning: a scan hint (when it may be used) is
 * the largest run before it, so it becomes the contig hint and the scan
 * resumes after it; otherwise the scan starts over from the first free bit.
 */
static int pcpu_hint_rescan_start(struct pcpu_block_md *md, bool use_scan_hint)
{
	if (use_scan_hint && md->scan_hint) {
		int start = md->scan_hint_start + md->scan_hint;

		md->contig_hint_start = md->scan_hint_start;
		md->contig_hint = md->scan_hint;
		md->scan_hint = 0;
		return start;
	}
	md->contig_hint = 0;
	return md->first_free;
}

/* Rebuilds a block's hints from its part of the bitmap. */
void pcpu_block_refresh_hint(struct pcpu_chunk *chunk, int index)
{
	struct pcpu_block_md *block = &chunk->md_blocks[index];
	unsigned long *alloc_map = pcpu_index_alloc_map(chunk, index);
	unsigned int start;

	start = pcpu_hint_rescan_start(block, true);
	block->right_free = 0;

	while (start < PCPU_BITMAP_BLOCK_BITS) {
		start = find_next_zero_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, start);
		if (start >= PCPU_BITMAP_BLOCK_BITS)
			break;
		unsigned int end = find_next_bit(alloc_map, PCPU_BITMAP_BLOCK_BITS, start + 1);
		pcpu_block_update(block, start, end);
		start = end + 1;
	}
}

/*
 * The next free run at or after *bit_off as the block hints describe it:
 * runs crossing blocks join a block's right_free with the next blocks'
 * left_free; inside a block only its contig hint counts. *bit_off reaches
 * the map end when none is left.
 */
static void pcpu_next_md_free_region(struct pcpu_chunk *chunk, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);

	*bits = 0;
	for (; i < pcpu_chunk_nr_blocks(chunk); i++) {
		struct pcpu_block_md *block = &chunk->md_blocks[i];

		if (*bits) {
			*bits += block->left_free;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
			return;
		}
		/* A contig hint not seen yet and not reaching the block end. */
		*bits = block->contig_hint;
		if (*bits && block->contig_hint_start >= block_off &&
		    *bits + block->contig_hint_start < PCPU_BITMAP_BLOCK_BITS) {
			*bit_off = pcpu_block_off_to_off(i, block->contig_hint_start);
			return;
		}
		block_off = 0;
		*bits = block->right_free;
		*bit_off = (i + 1) * PCPU_BITMAP_BLOCK_BITS - block->right_free;
	}
}

/* Rebuilds the chunk's hints from the block hints. */
void pcpu_chunk_refresh_hint(struct pcpu_chunk *chunk, bool full_scan)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits;

	bit_off = pcpu_hint_rescan_start(chunk_md, !full_scan);

	for (pcpu_next_md_free_region(chunk, &bit_off, &bits); bit_off < pcpu_chunk_map_bits(chunk);
	     bit_off += bits + 1, pcpu_next_md_free_region(chunk, &bit_off, &bits))
		pcpu_block_update(chunk_md, bit_off, bit_off + bits);
}

void pcpu_block_update_hint_alloc(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int nr_empty_pages = 0;
	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = &chunk->md_blocks[s_index];
	struct pcpu_block_md *e_block = &chunk->md_blocks[e_index];

	/* Start block. */
	if (s_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	if (s_off == s_block->first_free)
		s_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, s_index),
							      PCPU_BITMAP_BLOCK_BITS, s_off + bits);
	if (pcpu_region_overlap(s_block->scan_hint_start, s_block->scan_hint_start + s_block->scan_hint, s_off,
				s_off + bits))
		s_block->scan_hint = 0;
	if (pcpu_region_overlap(s_block->contig_hint_start, s_block->contig_hint_start + s_block->contig_hint,
				s_off, s_off + bits)) {
		/* The contig hint is broken: rebuild the block's hints. */
		if (!s_off)
			s_block->left_free = 0;
		pcpu_block_refresh_hint(chunk, s_index);
	} else {
		s_block->left_free = min(s_block->left_free, s_off);
		if (s_index == e_index)
			s_block->right_free = min(s_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		else
			s_block->right_free = 0;
	}

	/* End block and the blocks between. */
	if (s_index != e_index) {
		struct pcpu_block_md *full_end = e_block;

		if (e_block->contig_hint == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		e_block->first_free = (int)find_next_zero_bit(pcpu_index_alloc_map(chunk, e_index),
							      PCPU_BITMAP_BLOCK_BITS, e_off);
		if (e_off == PCPU_BITMAP_BLOCK_BITS) {
			/* Entirely taken: reset with the blocks between. */
			full_end++;
		} else {
			if (e_off > e_block->scan_hint_start)
				e_block->scan_hint = 0;
			e_block->left_free = 0;
			if (e_off > e_block->contig_hint_start)
				pcpu_block_refresh_hint(chunk, e_index);
			else
				e_block->right_free = min(e_block->right_free, PCPU_BITMAP_BLOCK_BITS - e_off);
		}

		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < full_end; block++) {
			block->scan_hint = 0;
			block->contig_hint = 0;
			block->left_free = 0;
			block->right_free = 0;
		}
	}

	/*
	 * Pages of a sleeping request may not be populated yet; they are
	 * counted back when they are.
	 */
	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, -nr_empty_pages);

	if (pcpu_region_overlap(chunk_md->scan_hint_start, chunk_md->scan_hint_start + chunk_md->scan_hint, bit_off,
				bit_off + bits))
		chunk_md->scan_hint = 0;
	/* Only a broken chunk contig hint needs a chunk scan. */
	if (pcpu_region_overlap(chunk_md->contig_hint_start, chunk_md->contig_hint_start + chunk_md->contig_hint,
				bit_off, bit_off + bits))
		pcpu_chunk_refresh_hint(chunk, false);
}

void pcpu_block_update_hint_free(struct pcpu_chunk *chunk, int bit_off, int bits)
{
	int nr_empty_pages = 0;
	int s_index = pcpu_off_to_block_index(bit_off);
	int e_index = pcpu_off_to_block_index(bit_off + bits - 1);
	int s_off = pcpu_off_to_block_off(bit_off);
	int e_off = pcpu_off_to_block_off(bit_off + bits - 1) + 1;
	struct pcpu_block_md *s_block = &chunk->md_blocks[s_index];
	struct pcpu_block_md *e_block = &chunk->md_blocks[e_index];
	int start, end;

	/*
	 * The whole free run inside the start and end blocks: a free that
	 * touches a contig hint takes the hint's bound without a scan.
	 */
	start = s_off;
	if (s_off == s_block->contig_hint + s_block->contig_hint_start) {
		start = s_block->contig_hint_start;
	} else {
		int l_bit = (int)find_last_bit(pcpu_index_alloc_map(chunk, s_index), start);
		start = (start == l_bit) ? 0 : l_bit + 1;
	}

	end = e_off;
	if (e_off == e_block->contig_hint_start)
		end = e_block->contig_hint_start + e_block->contig_hint;
	else
		end = (int)find_next_bit(pcpu_index_alloc_map(chunk, e_index), PCPU_BITMAP_BLOCK_BITS, end);

	int s_end = (s_index == e_index) ? end : PCPU_BITMAP_BLOCK_BITS;
	if (!start && s_end == PCPU_BITMAP_BLOCK_BITS)
		nr_empty_pages++;
	pcpu_block_update(s_block, start, s_end);

	if (s_index != e_index) {
		if (end == PCPU_BITMAP_BLOCK_BITS)
			nr_empty_pages++;
		pcpu_block_update(e_block, 0, end);

		nr_empty_pages += e_index - s_index - 1;
		for (struct pcpu_block_md *block = s_block + 1; block < e_block; block++)
			pcpu_init_md_block(block, PCPU_BITMAP_BLOCK_BITS);
	}

	if (nr_empty_pages)
		pcpu_update_empty_pages(chunk, nr_empty_pages);

	/* A free that empties a block or spans blocks rescans the chunk. */
	if (end - start >= PCPU_BITMAP_BLOCK_BITS || s_index != e_index)
		pcpu_chunk_refresh_hint(chunk, true);
	else
		pcpu_block_update(&chunk->chunk_md, pcpu_block_off_to_off(s_index, start),
				  pcpu_block_off_to_off(s_index, end));
}

/* Can a request of bits aligned to align fit the hint's contig run? */
static bool pcpu_check_block_hint(const struct pcpu_block_md *block, int bits, size_t align)
{
	int bit_off = align_up(block->contig_hint_start, align) - block->contig_hint_start;
	return bit_off + bits <= block->contig_hint;
}

/* Where a search for alloc_bits may start: past a scan hint too small for it. */
static int pcpu_next_hint(const struct pcpu_block_md *block, int alloc_bits)
{
	if (block->scan_hint && block->contig_hint_start > block->scan_hint_start && alloc_bits > block->scan_hint)
		return block->scan_hint_start + block->scan_hint;
	return block->first_free;
}

/*
 * The next candidate region for alloc_bits at or after *bit_off, judged by
 * the block hints; the exact position is found in the bitmap later.
 * *bit_off reaches the map end when none is left.
 */
static void pcpu_next_fit_region(struct pcpu_chunk *chunk, int alloc_bits, int align, int *bit_off, int *bits)
{
	int i = pcpu_off_to_block_index(*bit_off);
	int block_off = pcpu_off_to_block_off(*bit_off);

	*bits = 0;
	for (; i < pcpu_chunk_nr_blocks(chunk); i++) {
		struct pcpu_block_md *block = &chunk->md_blocks[i];

		/* A run carried over from the previous block. */
		if (*bits) {
			*bits += block->left_free;
			if (*bits >= alloc_bits)
				return;
			if (block->left_free == PCPU_BITMAP_BLOCK_BITS)
				continue;
		}

		*bits = align_up(block->contig_hint_start, align) - block->contig_hint_start;
		if (block->contig_hint && block->contig_hint_start >= block_off &&
		    block->contig_hint >= *bits + alloc_bits) {
			int start = pcpu_next_hint(block, alloc_bits);

			*bits += alloc_bits + block->contig_hint_start - start;
			*bit_off = pcpu_block_off_to_off(i, start);
			return;
		}
		block_off = 0;

		/* Carry the block's tail into the next block. */
		*bit_off = align_up(PCPU_BITMAP_BLOCK_BITS - block->right_free, align);
		*bits = PCPU_BITMAP_BLOCK_BITS - *bit_off;
		*bit_off = pcpu_block_off_to_off(i, *bit_off);
		if (*bits >= alloc_bits)
			return;
	}
	*bit_off = pcpu_chunk_map_bits(chunk);
}

/* Are all pages of [bit_off, bit_off + bits) populated? If not, *next_off is past the hole. */
static bool pcpu_is_populated(struct pcpu_chunk *chunk, int bit_off, int bits, int *next_off)
{
	unsigned int start = (unsigned int)(bit_off * PCPU_MIN_ALLOC_SIZE) / 4096;
	unsigned int end = ((unsigned int)((bit_off + bits) * PCPU_MIN_ALLOC_SIZE) + 4095) / 4096;

	start = find_next_zero_bit(chunk->populated, end, start);
	if (start >= end)
		return true;
	end = find_next_bit(chunk->populated, end, start + 1);
	*next_off = end * 4096 / PCPU_MIN_ALLOC_SIZE;
	return false;
}

/*
 * Finds a start bit for alloc_bits aligned to align (in bits), or -1. The
 * chunk hint rejects what cannot fit without touching the map; pop_only
 * accepts only populated pages.
 */
int pcpu_find_block_fit(struct pcpu_chunk *chunk, int alloc_bits, size_t align, bool pop_only)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int bit_off, bits, next_off;

	if (!pcpu_check_block_hint(chunk_md, alloc_bits, align))
		return -1;

	bit_off = pcpu_next_hint(chunk_md, alloc_bits);
	for (pcpu_next_fit_region(chunk, alloc_bits, (int)align, &bit_off, &bits);
	     bit_off < pcpu_chunk_map_bits(chunk);
	     bit_off += bits, pcpu_next_fit_region(chunk, alloc_bits, (int)align, &bit_off, &bits)) {
		if (!pop_only || pcpu_is_populated(chunk, bit_off, bits, &next_off))
			break;
		bit_off = next_off;
		bits = 0;
	}
	if (bit_off >= pcpu_chunk_map_bits(chunk))
		return -1;
	return bit_off;
}

/*
 * First zero area of nr bits aligned by align_mask in map[start, size),
 * remembering the largest free run passed over (best-aligned on ties).
 */
static unsigned long pcpu_find_zero_area(unsigned long *map, unsigned long size, unsigned long start,
					 unsigned long nr, unsigned long align_mask, unsigned long *largest_off,
					 unsigned long *largest_bits)
{
	for (;;) {
		unsigned long index = find_next_zero_bit(map, size, start);

		index = (index + align_mask) & ~align_mask;
		unsigned long end = index + nr;
		if (end > size)
			return end;
		unsigned long i = find_next_bit(map, end, index);
		if (i >= end)
			return index;
		unsigned long area_bits = i - index;
		if (area_bits > *largest_bits ||
		    (area_bits == *largest_bits && *largest_off && (!index || __ffs(index) > __ffs(*largest_off)))) {
			*largest_off = index;
			*largest_bits = area_bits;
		}
		start = i + 1;
	}
}

/*
 * Allocates alloc_bits aligned to align (bytes become bits: align is in
 * bits here) searching from start; returns the byte offset or -1.
 */
int pcpu_alloc_area(struct pcpu_chunk *chunk, int alloc_bits, size_t align, int start)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	unsigned long align_mask = align ? align - 1 : 0;
	unsigned long area_off = 0, area_bits = 0;
	int oslot = pcpu_chunk_slot(chunk);

	int end = min(start + alloc_bits + PCPU_BITMAP_BLOCK_BITS, pcpu_chunk_map_bits(chunk));
	int bit_off = (int)pcpu_find_zero_area(chunk->alloc_map, end, start, alloc_bits, align_mask, &area_off,
					       &area_bits);
	if (bit_off >= end)
		return -1;
	if (area_bits)
		pcpu_block_update_scan(chunk, (int)area_off, (int)area_bits);

	bitmap_set(chunk->alloc_map, bit_off, alloc_bits);
	__set_bit(bit_off, chunk->bound_map);
	bitmap_clear(chunk->bound_map, bit_off + 1, alloc_bits - 1);
	__set_bit(bit_off + alloc_bits, chunk->bound_map);

	chunk->free_bytes -= alloc_bits * PCPU_MIN_ALLOC_SIZE;
	if (bit_off == chunk_md->first_free)
		chunk_md->first_free =
			(int)find_next_zero_bit(chunk->alloc_map, pcpu_chunk_map_bits(chunk), bit_off + alloc_bits);

	pcpu_block_update_hint_alloc(chunk, bit_off, alloc_bits);
	pcpu_chunk_relocate(chunk, oslot);
	return bit_off * PCPU_MIN_ALLOC_SIZE;
}

/* Frees the area starting at byte offset off; returns the bytes freed. */
int pcpu_free_area(struct pcpu_chunk *chunk, int off)
{
	struct pcpu_block_md *chunk_md = &chunk->chunk_md;
	int oslot = pcpu_chunk_slot(chunk);
	int bit_off = off / PCPU_MIN_ALLOC_SIZE;

	int end = (int)find_next_bit(chunk->bound_map, pcpu_chunk_map_bits(chunk), bit_off + 1);
	int bits = end - bit_off;
	bitmap_clear(chunk->alloc_map, bit_off, bits);

	int freed = bits * PCPU_MIN_ALLOC_SIZE;
	chunk->free_bytes += freed;
	chunk_md->first_free = min(chunk_md->first_free, bit_off);

	pcpu_block_update_hint_free(chunk, bit_off, bits);
	pcpu_chunk_relocate(chunk, oslot);
	return freed;
}
