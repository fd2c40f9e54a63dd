/*
 * XArray: an array of 2^64 pointer-sized entries, stored as a tree of
 * 64-slot nodes, with RCU-safe lookups, three search marks per entry,
 * value entries, multi-index entries and (in allocation-tracking mode)
 * allocation of free indices. Writers hold xa_lock.
 */
#pragma once

#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/const.h>
#include <vorex/err.h>
#include <vorex/gfp.h>
#include <vorex/rcupdate.h>
#include <vorex/spinlock.h>
#include <vorex/types.h>

#ifndef ULONG_MAX
#define ULONG_MAX (~0UL)
#endif

/* ---- Entry encoding ---------------------------------------------------- */

/* Value entries: an integer v is stored as (v << 1) | 1. */
static __always_inline void *xa_mk_value(unsigned long v)
{
	WARN_ON((long)v < 0);
	return (void *)((v << 1) | 1);
}

static __always_inline unsigned long xa_to_value(const void *entry)
{
	return (unsigned long)entry >> 1;
}

static __always_inline bool xa_is_value(const void *entry)
{
	return (unsigned long)entry & 1;
}

/* Internal entries are reserved for the array itself: (i << 2) | 2. */
static __always_inline void *xa_mk_internal(unsigned long v)
{
	return (void *)((v << 2) | 2);
}

static __always_inline unsigned long xa_to_internal(const void *entry)
{
	return (unsigned long)entry >> 2;
}

static __always_inline bool xa_is_internal(const void *entry)
{
	return ((unsigned long)entry & 3) == 2;
}

static __always_inline bool xa_is_pointer(const void *entry)
{
	return ((unsigned long)entry & 3) == 0;
}

#define XA_ZERO_ENTRY xa_mk_internal(257)
#define XA_RETRY_ENTRY xa_mk_internal(256)

static __always_inline bool xa_is_zero(const void *entry)
{
	return entry == XA_ZERO_ENTRY;
}

static __always_inline bool xa_is_retry(const void *entry)
{
	return entry == XA_RETRY_ENTRY;
}

/* Error codes returned by the store API. */
static __always_inline bool xa_is_err(const void *entry)
{
	return unlikely(xa_is_internal(entry) &&
			(unsigned long)entry >= (unsigned long)xa_mk_internal(-MAX_ERRNO));
}

/* The error in an entry (0 when it holds none). */
static __always_inline int xa_err(void *entry)
{
	if (xa_is_err(entry))
		return (int)((long)entry >> 2);
	return 0;
}

/* ---- Array, node and cursor --------------------------------------------- */

typedef unsigned int xa_mark_t;
#define XA_MARK_0 ((xa_mark_t)0U)
#define XA_MARK_1 ((xa_mark_t)1U)
#define XA_MARK_2 ((xa_mark_t)2U)
#define XA_PRESENT ((xa_mark_t)8U)
#define XA_MARK_MAX XA_MARK_2
#define XA_FREE_MARK XA_MARK_0

enum xa_lock_type {
	XA_LOCK_IRQ = 1,
	XA_LOCK_BH = 2,
};

#define XA_FLAGS_LOCK_IRQ ((gfp_t)XA_LOCK_IRQ)
#define XA_FLAGS_LOCK_BH ((gfp_t)XA_LOCK_BH)
#define XA_FLAGS_TRACK_FREE ((gfp_t)4U)
#define XA_FLAGS_ZERO_BUSY ((gfp_t)8U)
#define XA_FLAGS_ALLOC_WRAPPED ((gfp_t)16U)
#define XA_FLAGS_ACCOUNT ((gfp_t)32U)
#define XA_FLAGS_MARK(mark) ((gfp_t)((1U << 25) << (unsigned)(mark)))
#define XA_FLAGS_ALLOC (XA_FLAGS_TRACK_FREE | XA_FLAGS_MARK(XA_FREE_MARK))
#define XA_FLAGS_ALLOC1 (XA_FLAGS_TRACK_FREE | XA_FLAGS_ZERO_BUSY)

struct xarray {
	spinlock_t xa_lock;
	gfp_t xa_flags;
	void *xa_head;
};

#define XARRAY_INIT(name, flags) {__SPIN_LOCK_UNLOCKED(name.xa_lock), (flags), nullptr}
#define DEFINE_XARRAY_FLAGS(name, flags) struct xarray name = XARRAY_INIT(name, flags)
#define DEFINE_XARRAY(name) DEFINE_XARRAY_FLAGS(name, 0)
#define DEFINE_XARRAY_ALLOC(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC)
#define DEFINE_XARRAY_ALLOC1(name) DEFINE_XARRAY_FLAGS(name, XA_FLAGS_ALLOC1)

#define XA_CHUNK_SHIFT 6
#define XA_CHUNK_SIZE (1UL << XA_CHUNK_SHIFT)
#define XA_CHUNK_MASK (XA_CHUNK_SIZE - 1)
#define XA_MAX_MARKS 3
#define XA_MARK_LONGS 1

struct xa_node {
	unsigned char shift;
	unsigned char offset;
	unsigned char count;
	unsigned char nr_values;
	struct xa_node *parent;
	struct xarray *array;
	union {
		struct list_head private_list;
		struct rcu_head rcu_head;
	};
	void *slots[XA_CHUNK_SIZE];
	union {
		unsigned long tags[XA_MAX_MARKS][XA_MARK_LONGS];
		unsigned long marks[XA_MAX_MARKS][XA_MARK_LONGS];
	};
};

typedef void (*xa_update_node_t)(struct xa_node *node);

struct list_lru;

struct xa_state {
	struct xarray *xa;
	unsigned long xa_index;
	unsigned char xa_shift;
	unsigned char xa_sibs;
	unsigned char xa_offset;
	unsigned char xa_pad;
	struct xa_node *xa_node;
	struct xa_node *xa_alloc;
	xa_update_node_t xa_update;
	struct list_lru *xa_lru;
};

/* Limits for the index allocators. */
struct xa_limit {
	u32 max;
	u32 min;
};

#define XA_LIMIT(_min, _max) (xa_limit{.max = (_max), .min = (_min)})
#define xa_limit_32b XA_LIMIT(0, 0xFFFFFFFFU)
#define xa_limit_31b XA_LIMIT(0, 0x7FFFFFFFU)
#define xa_limit_16b XA_LIMIT(0, 0xFFFFU)

/* Node pointers as entries. */
static __always_inline struct xa_node *xa_to_node(const void *entry)
{
	return (struct xa_node *)((unsigned long)entry - 2);
}

static __always_inline void *xa_mk_node(const struct xa_node *node)
{
	return (void *)((unsigned long)node | 2);
}

static __always_inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > 4096;
}

/* Sibling entries name the canonical slot of a multi-index entry. */
static __always_inline void *xa_mk_sibling(unsigned int offset)
{
	return xa_mk_internal(offset);
}

static __always_inline unsigned long xa_to_sibling(const void *entry)
{
	return xa_to_internal(entry);
}

static __always_inline bool xa_is_sibling(const void *entry)
{
	return xa_is_internal(entry) && entry < xa_mk_sibling(XA_CHUNK_SIZE - 1);
}

/* Entries the normal store API refuses. */
static __always_inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && entry <= XA_RETRY_ENTRY;
}

/* Special cursor positions. */
#define XAS_BOUNDS ((struct xa_node *)1UL)
#define XAS_RESTART ((struct xa_node *)3UL)

static __always_inline struct xa_state __XA_STATE(struct xarray *array, unsigned long index,
						  unsigned int shift, unsigned int sibs)
{
	struct xa_state xas = {};
	xas.xa = array;
	xas.xa_index = index;
	xas.xa_shift = (unsigned char)shift;
	xas.xa_sibs = (unsigned char)sibs;
	xas.xa_offset = 0;
	xas.xa_pad = 0;
	xas.xa_node = XAS_RESTART;
	xas.xa_alloc = nullptr;
	xas.xa_update = nullptr;
	xas.xa_lru = nullptr;
	return xas;
}

static __always_inline struct xa_state __XA_STATE_ORDER(struct xarray *array, unsigned long index,
							unsigned int order)
{
	unsigned long base = order < BITS_PER_LONG ? (index >> order) << order : 0;
	return __XA_STATE(array, base, order - (order % XA_CHUNK_SHIFT),
			  (1U << (order % XA_CHUNK_SHIFT)) - 1);
}

#define XA_STATE(name, array, index) struct xa_state name = __XA_STATE(array, index, 0, 0)
#define XA_STATE_ORDER(name, array, index, order) \
	struct xa_state name = __XA_STATE_ORDER(array, index, order)

/* ---- Locking --------------------------------------------------------------- */

static __always_inline void xa_lock(struct xarray *xa) { spin_lock(&xa->xa_lock); }
static __always_inline void xa_unlock(struct xarray *xa) { spin_unlock(&xa->xa_lock); }
static __always_inline void xa_lock_bh(struct xarray *xa) { spin_lock_bh(&xa->xa_lock); }
static __always_inline void xa_unlock_bh(struct xarray *xa) { spin_unlock_bh(&xa->xa_lock); }
static __always_inline void xa_lock_irq(struct xarray *xa) { spin_lock_irq(&xa->xa_lock); }
static __always_inline void xa_unlock_irq(struct xarray *xa) { spin_unlock_irq(&xa->xa_lock); }
#define xa_lock_irqsave(xa, flags) spin_lock_irqsave(&(xa)->xa_lock, flags)
#define xa_unlock_irqrestore(xa, flags) spin_unlock_irqrestore(&(xa)->xa_lock, flags)

#define xas_lock(xas) xa_lock((xas)->xa)
#define xas_unlock(xas) xa_unlock((xas)->xa)
#define xas_lock_bh(xas) xa_lock_bh((xas)->xa)
#define xas_unlock_bh(xas) xa_unlock_bh((xas)->xa)
#define xas_lock_irq(xas) xa_lock_irq((xas)->xa)
#define xas_unlock_irq(xas) xa_unlock_irq((xas)->xa)
#define xas_lock_irqsave(xas, flags) xa_lock_irqsave((xas)->xa, flags)
#define xas_unlock_irqrestore(xas, flags) xa_unlock_irqrestore((xas)->xa, flags)

/* ---- Array-level helpers ------------------------------------------------ */

static __always_inline void xa_init_flags(struct xarray *xa, gfp_t flags)
{
	spin_lock_init(&xa->xa_lock);
	xa->xa_flags = flags;
	xa->xa_head = nullptr;
}

static __always_inline void xa_init(struct xarray *xa) { xa_init_flags(xa, 0); }

static __always_inline bool xa_empty(const struct xarray *xa) { return xa->xa_head == nullptr; }

static __always_inline bool xa_marked(const struct xarray *xa, xa_mark_t mark)
{
	return xa->xa_flags & XA_FLAGS_MARK(mark);
}

static __always_inline bool xa_track_free(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_TRACK_FREE;
}

static __always_inline bool xa_zero_busy(const struct xarray *xa)
{
	return xa->xa_flags & XA_FLAGS_ZERO_BUSY;
}

/* ---- Cursor helpers ------------------------------------------------------- */

static __always_inline int xas_error(const struct xa_state *xas) { return xa_err(xas->xa_node); }

static __always_inline void xas_set_err(struct xa_state *xas, long err)
{
	xas->xa_node = (struct xa_node *)xa_mk_internal(err);
}

static __always_inline bool xas_invalid(const struct xa_state *xas)
{
	return (unsigned long)xas->xa_node & 3;
}

static __always_inline bool xas_valid(const struct xa_state *xas) { return !xas_invalid(xas); }

static __always_inline bool xas_is_node(const struct xa_state *xas)
{
	return xas_valid(xas) && xas->xa_node;
}

static __always_inline bool xas_not_node(struct xa_node *node)
{
	return ((unsigned long)node & 3) || !node;
}

static __always_inline bool xas_frozen(struct xa_node *node) { return (unsigned long)node & 2; }

static __always_inline bool xas_top(struct xa_node *node) { return node <= XAS_RESTART; }

static __always_inline void xas_reset(struct xa_state *xas) { xas->xa_node = XAS_RESTART; }

static __always_inline bool xas_retry(struct xa_state *xas, const void *entry)
{
	if (xa_is_zero(entry))
		return true;
	if (!xa_is_retry(entry))
		return false;
	xas_reset(xas);
	return true;
}

static __always_inline void xas_set(struct xa_state *xas, unsigned long index)
{
	xas->xa_index = index;
	xas->xa_node = XAS_RESTART;
}

static __always_inline void xas_advance(struct xa_state *xas, unsigned long index)
{
	unsigned char shift = xas_is_node(xas) ? xas->xa_node->shift : 0;
	xas->xa_index = index;
	xas->xa_offset = (unsigned char)((index >> shift) & XA_CHUNK_MASK);
}

static __always_inline void xas_set_order(struct xa_state *xas, unsigned long index, unsigned int order)
{
	xas->xa_index = order < BITS_PER_LONG ? (index >> order) << order : 0;
	xas->xa_shift = (unsigned char)(order - (order % XA_CHUNK_SHIFT));
	xas->xa_sibs = (unsigned char)((1U << (order % XA_CHUNK_SHIFT)) - 1);
	xas->xa_node = XAS_RESTART;
}

static __always_inline void xas_set_update(struct xa_state *xas, xa_update_node_t update)
{
	xas->xa_update = update;
}

static __always_inline void xas_set_lru(struct xa_state *xas, struct list_lru *lru) { xas->xa_lru = lru; }

/* Slot accessors: RCU loads for readers, plain loads under the lock. */
static __always_inline void *xa_head(const struct xarray *xa)
{
	return rcu_dereference(const_cast<struct xarray *>(xa)->xa_head);
}

static __always_inline void *xa_head_locked(const struct xarray *xa) { return xa->xa_head; }

static __always_inline void *xa_entry(const struct xarray *, const struct xa_node *node, unsigned int offset)
{
	return rcu_dereference(const_cast<struct xa_node *>(node)->slots[offset]);
}

static __always_inline void *xa_entry_locked(const struct xarray *, const struct xa_node *node,
					     unsigned int offset)
{
	return node->slots[offset];
}

static __always_inline struct xa_node *xa_parent(const struct xarray *, const struct xa_node *node)
{
	return rcu_dereference(const_cast<struct xa_node *>(node)->parent);
}

static __always_inline struct xa_node *xa_parent_locked(const struct xarray *, const struct xa_node *node)
{
	return node->parent;
}

/* ---- Cursor operations (lib/xarray.cpp) ------------------------------------ */

void *xas_load(struct xa_state *xas);
void *xas_start(struct xa_state *xas);
void *xas_store(struct xa_state *xas, void *entry);
void *xas_find(struct xa_state *xas, unsigned long max);
void *xas_find_marked(struct xa_state *xas, unsigned long max, xa_mark_t mark);
void *xas_find_conflict(struct xa_state *xas);
bool xas_get_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_set_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_clear_mark(const struct xa_state *xas, xa_mark_t mark);
void xas_init_marks(const struct xa_state *xas);
bool xas_nomem(struct xa_state *xas, gfp_t gfp);
void xas_destroy(struct xa_state *xas);
void xas_pause(struct xa_state *xas);
void xas_create_range(struct xa_state *xas);
int xas_get_order(struct xa_state *xas);
void xas_split_alloc(struct xa_state *xas, void *entry, unsigned int order, gfp_t gfp);
void xas_split(struct xa_state *xas, void *entry, unsigned int order);
void xas_try_split(struct xa_state *xas, void *entry, unsigned int order);
unsigned int xas_try_split_min_order(unsigned int order);
void *__xas_next(struct xa_state *xas);
void *__xas_prev(struct xa_state *xas);

/* Moves to the next index; fast within a leaf. */
static __always_inline void *xas_next(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == XA_CHUNK_MASK))
		return __xas_next(xas);
	xas->xa_index++;
	xas->xa_offset++;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

static __always_inline void *xas_prev(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (unlikely(xas_not_node(node) || node->shift || xas->xa_offset == 0))
		return __xas_prev(xas);
	xas->xa_index--;
	xas->xa_offset--;
	return xa_entry(xas->xa, node, xas->xa_offset);
}

/*
 * Reloads the entry at the cursor's index without walking, when still valid:
 * the slot of the index in the current node (the canonical slot for a sibling).
 */
static __always_inline void *xas_reload(struct xa_state *xas)
{
	struct xa_node *node = xas->xa_node;
	if (!node)
		return xa_head(xas->xa);
	unsigned int offset = (xas->xa_index >> node->shift) & XA_CHUNK_MASK;
	void *entry = xa_entry(xas->xa, node, offset);
	if (!xa_is_sibling(entry))
		return entry;
	return xa_entry(xas->xa, node, (unsigned int)xa_to_sibling(entry));
}

/* Iteration over present / marked entries with a cursor (RCU or lock held). */
#define xas_for_each(xas, entry, max) \
	for (entry = xas_find(xas, max); entry; entry = xas_find(xas, max))
#define xas_for_each_marked(xas, entry, max, mark) \
	for (entry = xas_find_marked(xas, max, mark); entry; entry = xas_find_marked(xas, max, mark))
#define xas_for_each_conflict(xas, entry) \
	while ((entry = xas_find_conflict(xas)))

/* ---- Array-level operations ------------------------------------------------ */

void *xa_load(struct xarray *xa, unsigned long index);
void *xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *xa_erase(struct xarray *xa, unsigned long index);
void *xa_store_range(struct xarray *xa, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
bool xa_get_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void *xa_find(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
void *xa_find_after(struct xarray *xa, unsigned long *indexp, unsigned long max, xa_mark_t filter);
unsigned int xa_extract(struct xarray *xa, void **dst, unsigned long start, unsigned long max,
			unsigned int n, xa_mark_t filter);
void xa_destroy(struct xarray *xa);
int xa_get_order(struct xarray *xa, unsigned long index);
void xa_delete_node(struct xa_node *node, xa_update_node_t update);

void *__xa_erase(struct xarray *xa, unsigned long index);
void *__xa_store(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
void *__xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp);
int __xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp);
int __xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp);
int __xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next, gfp_t gfp);
void __xa_set_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);
void __xa_clear_mark(struct xarray *xa, unsigned long index, xa_mark_t mark);

/* Locked wrappers: take xa_lock in the plain form. */
static inline void *xa_cmpxchg(struct xarray *xa, unsigned long index, void *old, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	void *curr = __xa_cmpxchg(xa, index, old, entry, gfp);
	xa_unlock(xa);
	return curr;
}

static inline int xa_insert(struct xarray *xa, unsigned long index, void *entry, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_insert(xa, index, entry, gfp);
	xa_unlock(xa);
	return err;
}

/* Reserves an index: it reads as NULL but is not handed out or overwritten by insert. */
[[nodiscard]] static inline int xa_reserve(struct xarray *xa, unsigned long index, gfp_t gfp)
{
	return xa_err(xa_cmpxchg(xa, index, nullptr, XA_ZERO_ENTRY, gfp));
}

static inline void xa_release(struct xarray *xa, unsigned long index)
{
	xa_cmpxchg(xa, index, XA_ZERO_ENTRY, nullptr, 0);
}

[[nodiscard]] static inline int xa_alloc(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc(xa, id, entry, limit, gfp);
	xa_unlock(xa);
	return err;
}

static inline int xa_alloc_cyclic(struct xarray *xa, u32 *id, void *entry, struct xa_limit limit, u32 *next,
				  gfp_t gfp)
{
	xa_lock(xa);
	int err = __xa_alloc_cyclic(xa, id, entry, limit, next, gfp);
	xa_unlock(xa);
	return err;
}

#define xa_for_each_range(xa, index, entry, start, last)                          \
	for (index = start, entry = xa_find(xa, &index, last, XA_PRESENT); entry; \
	     entry = xa_find_after(xa, &index, last, XA_PRESENT))
#define xa_for_each_start(xa, index, entry, start) xa_for_each_range(xa, index, entry, start, ULONG_MAX)
#define xa_for_each(xa, index, entry) xa_for_each_start(xa, index, entry, 0)
#define xa_for_each_marked(xa, index, entry, filter)                         \
	for (index = 0, entry = xa_find(xa, &index, ULONG_MAX, filter); entry; \
	     entry = xa_find_after(xa, &index, ULONG_MAX, filter))

/* The radix-tree node cache the array's nodes come from (lib/radix-tree.cpp). */
extern struct kmem_cache *radix_tree_node_cachep;
void radix_tree_node_rcu_free(struct rcu_head *head);
