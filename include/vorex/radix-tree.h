/*
 * Radix tree: the older interface to the XArray's tree of 64-slot nodes,
 * with three tags per slot, RCU readers, chunk iteration and a per-CPU
 * reserve of nodes for insertions under a spin lock.
 */
#pragma once

#include <vorex/spinlock.h>
#include <vorex/xarray.h>

/* The tree shares the XArray's root and node records. */
#define radix_tree_root xarray
#define radix_tree_node xa_node

#define RADIX_TREE_ENTRY_MASK 3UL
#define RADIX_TREE_INTERNAL_NODE 2UL

static __always_inline bool radix_tree_is_internal_node(const void *ptr)
{
	return ((unsigned long)ptr & RADIX_TREE_ENTRY_MASK) == RADIX_TREE_INTERNAL_NODE;
}

#define RADIX_TREE_MAP_SHIFT XA_CHUNK_SHIFT
#define RADIX_TREE_MAP_SIZE (1UL << RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_MAP_MASK (RADIX_TREE_MAP_SIZE - 1)
#define RADIX_TREE_MAX_TAGS XA_MAX_MARKS
#define RADIX_TREE_TAG_LONGS XA_MARK_LONGS
#define RADIX_TREE_INDEX_BITS (8 * sizeof(unsigned long))
#define RADIX_TREE_MAX_PATH DIV_ROUND_UP(RADIX_TREE_INDEX_BITS, RADIX_TREE_MAP_SHIFT)
#define RADIX_TREE_RETRY XA_RETRY_ENTRY

/* Nodes reserved per CPU: a full-depth insertion plus growth. */
#define RADIX_TREE_PRELOAD_SIZE (RADIX_TREE_MAX_PATH * 2 - 1)

/* Root flag word: bits 4-24 the node allocation flags, bit 2 an IDR root, 25-27 root tags. */
#define ROOT_IS_IDR ((gfp_t)4)
#define ROOT_TAG_SHIFT 25
#define RADIX_TREE_GFP_MASK ((gfp_t)(((1U << ROOT_TAG_SHIFT) - 1) & ~0xfU))

#define RADIX_TREE_INIT(name, mask) XARRAY_INIT(name, mask)
#define RADIX_TREE(name, mask) struct radix_tree_root name = RADIX_TREE_INIT(name, mask)
#define INIT_RADIX_TREE(root, mask) xa_init_flags(root, mask)

static __always_inline bool radix_tree_empty(const struct radix_tree_root *root)
{
	return root->xa_head == nullptr;
}

/* Reserve of nodes for one CPU, linked through their parent field. */
struct radix_tree_preload {
	spinlock_t lock;
	unsigned int nr;
	struct radix_tree_node *nodes;
};

struct radix_tree_iter {
	unsigned long index;
	unsigned long next_index;
	unsigned long tags;
	struct radix_tree_node *node;
};

#define RADIX_TREE_ITER_TAG_MASK 0x0fU
#define RADIX_TREE_ITER_TAGGED 0x10U
#define RADIX_TREE_ITER_CONTIG 0x20U

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item);
void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index,
			  struct radix_tree_node **nodep, void ***slotp);
void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index);
void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index);
void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *entry);
void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
			     void *entry);
void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *entry);
void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot);
void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item);
void *radix_tree_delete(struct radix_tree_root *root, unsigned long index);
unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items);
int radix_tree_preload(gfp_t gfp_mask);
int radix_tree_maybe_preload(gfp_t gfp_mask);
void radix_tree_init(void);
void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag);
void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag);
int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag);
void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag);
unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag);
int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag);
void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags);
void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter);
int radix_tree_cpu_dead(unsigned int cpu);
void radix_tree_preload_end(void);
void idr_preload(gfp_t gfp_mask);

/* ---- Iteration ------------------------------------------------------------- */

static __always_inline void **radix_tree_iter_init(struct radix_tree_iter *iter, unsigned long start)
{
	/* next_index = start and index = 0: the first chunk lookup starts at start. */
	iter->index = 0;
	iter->next_index = start;
	return nullptr;
}

/* Makes the next step look up the current index again. */
static __always_inline void **radix_tree_iter_retry(struct radix_tree_iter *iter)
{
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

/*
 * Chunks are slots of one bottom-level node: consecutive slots are
 * consecutive indices. (The node is not looked at: after a deletion
 * during a walk it may already be on its way back to the cache.)
 */
static __always_inline unsigned int iter_shift(const struct radix_tree_iter *)
{
	return 0;
}

static __always_inline unsigned long __radix_tree_iter_add(const struct radix_tree_iter *iter,
							   unsigned long slots)
{
	return iter->index + (slots << iter_shift(iter));
}

static __always_inline long radix_tree_chunk_size(const struct radix_tree_iter *iter)
{
	return (long)((iter->next_index - iter->index) >> iter_shift(iter));
}

/* Next slot of the current chunk, or NULL at its end. */
static inline void **radix_tree_next_slot(void **slot, struct radix_tree_iter *iter, unsigned flags)
{
	if (flags & RADIX_TREE_ITER_TAGGED) {
		iter->tags >>= 1;
		if (likely(iter->tags & 1UL)) {
			iter->index = __radix_tree_iter_add(iter, 1);
			return slot + 1;
		}
		if (flags & RADIX_TREE_ITER_CONTIG) {
			/*
			 * The next index is untagged. Unless it starts the next
			 * chunk, it is a hole: stop the walk there.
			 */
			if (__radix_tree_iter_add(iter, 1) != iter->next_index) {
				iter->index = __radix_tree_iter_add(iter, 1);
				iter->next_index = 0;
			}
			return nullptr;
		}
		if (unlikely(!iter->tags))
			return nullptr;

		unsigned int offset = (unsigned int)__builtin_ctzl(iter->tags);

		iter->tags >>= offset++;
		iter->index = __radix_tree_iter_add(iter, offset);
		return slot + offset;
	} else {
		long count = radix_tree_chunk_size(iter);

		while (--count > 0) {
			slot++;
			iter->index = __radix_tree_iter_add(iter, 1);
			if (likely(*slot))
				return slot;
			if (flags & RADIX_TREE_ITER_CONTIG) {
				/* Stop at the first hole. */
				iter->next_index = 0;
				break;
			}
		}
	}
	return nullptr;
}

#define radix_tree_for_each_slot(slot, root, iter, start)                                      \
	for (slot = radix_tree_iter_init(iter, start); slot || (slot = radix_tree_next_chunk(root, iter, 0)); \
	     slot = radix_tree_next_slot(slot, iter, 0))

#define radix_tree_for_each_tagged(slot, root, iter, start, tag)                         \
	for (slot = radix_tree_iter_init(iter, start);                                    \
	     slot || (slot = radix_tree_next_chunk(root, iter, RADIX_TREE_ITER_TAGGED | (tag))); \
	     slot = radix_tree_next_slot(slot, iter, RADIX_TREE_ITER_TAGGED | (tag)))

/* The RCU-protected entry in a slot. */
static __always_inline void *radix_tree_deref_slot(void **slot)
{
	return rcu_dereference(*slot);
}

static __always_inline void *radix_tree_deref_slot_protected(void **slot, spinlock_t *)
{
	return *slot;
}

static __always_inline int radix_tree_deref_retry(void *arg)
{
	return unlikely(radix_tree_is_internal_node(arg));
}

static __always_inline int radix_tree_exception(void *arg)
{
	return unlikely((unsigned long)arg & RADIX_TREE_ENTRY_MASK);
}
