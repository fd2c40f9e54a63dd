// Maple tree: node model, reads, write path, rebuilds, gap search,
// duplication and destruction.
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/maple_tree.h>
#include <vorex/minmax.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>

/* The "maple_node" cache: every node of every tree. */
struct kmem_cache *maple_node_cache;

struct maple_trace_hooks maple_trace_seam;

static const unsigned char mt_slots[] = { MAPLE_NODE_SLOTS, MAPLE_RANGE64_SLOTS, MAPLE_RANGE64_SLOTS,
					  MAPLE_ARANGE64_SLOTS };
static const unsigned char mt_pivots[] = { 0, MAPLE_RANGE64_SLOTS - 1, MAPLE_RANGE64_SLOTS - 1,
					   MAPLE_ARANGE64_SLOTS - 1 };
static const unsigned char mt_min_slots[] = { MAPLE_NODE_SLOTS / 2, MAPLE_RANGE64_SLOTS / 2 - 2,
					      MAPLE_RANGE64_SLOTS / 2 - 2, MAPLE_ARANGE64_SLOTS / 2 - 1 };

#define MAPLE_ROOT_NODE 0x02UL
#define MAPLE_ENODE_NULL 0x04UL
#define MAPLE_ENODE_TYPE_SHIFT 3
#define MAPLE_ENODE_TYPE_MASK 0x0FUL
#define MAPLE_PARENT_ROOT 0x01UL
#define MAPLE_PARENT_RANGE64 0x06UL
#define MAPLE_PARENT_SLOT_SHIFT 3
#define MAPLE_PARENT_SLOT_MASK 0xF8UL
#define MAPLE_RESERVED_RANGE 4096UL
#define XA_RETRY_ENTRY 0x402UL
#define XA_ZERO_ENTRY 0x406UL

#define MAPLE_BIG_NODE_SLOTS (MAPLE_RANGE64_SLOTS * 2 + 2)
#define MAPLE_BIG_NODE_GAPS (MAPLE_ARANGE64_SLOTS * 2 + 1)

struct maple_big_node {
	unsigned long pivot[MAPLE_BIG_NODE_SLOTS - 1];
	union {
		struct maple_enode *slot[MAPLE_BIG_NODE_SLOTS];
		struct {
			unsigned long padding[MAPLE_BIG_NODE_GAPS];
			unsigned long gap[MAPLE_BIG_NODE_GAPS];
		};
	};
	unsigned char b_end;
	enum maple_type type;
};

struct ma_topiary {
	struct maple_enode *head;
	struct maple_enode *tail;
	struct maple_tree *mtree;
};

struct maple_subtree_state {
	struct ma_state *orig_l; /* leftmost boundary node being replaced */
	struct ma_state *orig_r; /* rightmost boundary node being replaced */
	struct ma_state *l;
	struct ma_state *m;
	struct ma_state *r;
	struct ma_topiary *free;
	struct ma_topiary *destroy;
	struct maple_big_node *bn;
};

/* ---- trace events (seam) ---- */

static inline void trace_ma_op(const char *fn, const struct ma_state *mas)
{
	if (maple_trace_seam.ma_op)
		maple_trace_seam.ma_op(fn, mas);
}

static inline void trace_ma_read(const char *fn, const struct ma_state *mas)
{
	if (maple_trace_seam.ma_read)
		maple_trace_seam.ma_read(fn, mas);
}

static inline void trace_ma_write(const char *fn, const struct ma_state *mas, unsigned long piv, void *val)
{
	if (maple_trace_seam.ma_write)
		maple_trace_seam.ma_write(fn, mas, piv, val);
}

/* ---- entries and encoded pointers ---- */

static inline bool xa_is_internal(const void *entry) { return ((unsigned long)entry & 3) == 2; }
static inline bool xa_is_node(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry > MAPLE_RESERVED_RANGE;
}
static inline bool xa_is_zero(const void *entry) { return (unsigned long)entry == XA_ZERO_ENTRY; }
static inline bool xa_is_advanced(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry <= XA_RETRY_ENTRY;
}
static inline bool mt_is_reserved(const void *entry)
{
	return xa_is_internal(entry) && (unsigned long)entry < MAPLE_RESERVED_RANGE;
}
static inline long xa_err(const void *entry)
{
	if (xa_is_internal(entry) && (long)entry >= -4095 * 4 - 2 && (long)entry < 0)
		return (long)entry >> 2;
	return 0;
}
static inline void *xa_mk_err(long err) { return (void *)((err << 2) | 2); }

static inline struct maple_node *mte_to_node(const struct maple_enode *entry)
{
	return (struct maple_node *)((unsigned long)entry & ~MAPLE_NODE_MASK);
}

static inline enum maple_type mte_node_type(const struct maple_enode *entry)
{
	return (enum maple_type)(((unsigned long)entry >> MAPLE_ENODE_TYPE_SHIFT) & MAPLE_ENODE_TYPE_MASK);
}

static inline bool ma_is_leaf(enum maple_type type) { return type < maple_range_64; }
static inline bool mte_is_leaf(const struct maple_enode *entry) { return ma_is_leaf(mte_node_type(entry)); }

static inline struct maple_enode *mt_mk_node(const struct maple_node *node, enum maple_type type)
{
	return (struct maple_enode *)((unsigned long)node | ((unsigned long)type << MAPLE_ENODE_TYPE_SHIFT) |
				      MAPLE_ENODE_NULL);
}

static inline void *mte_mk_root(const struct maple_enode *node)
{
	return (void *)((unsigned long)node | MAPLE_ROOT_NODE);
}

static inline struct maple_enode *mte_safe_root(const void *node)
{
	return (struct maple_enode *)((unsigned long)node & ~MAPLE_ROOT_NODE);
}

static inline bool mt_is_alloc(const struct maple_tree *mt) { return mt->ma_flags & MT_FLAGS_ALLOC_RANGE; }

static inline unsigned int mt_height(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_HEIGHT_MASK) >> MT_FLAGS_HEIGHT_OFFSET;
}

static inline void mt_set_height(struct maple_tree *mt, unsigned char height)
{
	unsigned int new_flags = mt->ma_flags & ~MT_FLAGS_HEIGHT_MASK;

	new_flags |= (unsigned int)height << MT_FLAGS_HEIGHT_OFFSET;
	mt->ma_flags = new_flags;
}

static inline enum maple_type mt_internal_type(const struct maple_tree *mt)
{
	return mt_is_alloc(mt) ? maple_arange_64 : maple_range_64;
}

static inline struct maple_node *mas_mn(const struct ma_state *mas) { return mte_to_node(mas->node); }

static inline bool mas_is_active(const struct ma_state *mas) { return mas->status == ma_active; }
static inline bool mas_is_start(const struct ma_state *mas) { return mas->status == ma_start; }
static inline bool mas_is_ptr(const struct ma_state *mas) { return mas->status == ma_root; }
static inline bool mas_is_none(const struct ma_state *mas) { return mas->status == ma_none; }
static inline bool mas_is_paused(const struct ma_state *mas) { return mas->status == ma_pause; }
static inline bool mas_is_overflow(const struct ma_state *mas) { return mas->status == ma_overflow; }
static inline bool mas_is_underflow(const struct ma_state *mas) { return mas->status == ma_underflow; }

static inline void mas_set_err(struct ma_state *mas, long err)
{
	mas->node = (struct maple_enode *)xa_mk_err(err);
	mas->status = ma_error;
}

static inline void *mas_root(const struct ma_state *mas)
{
	return rcu_dereference(mas->tree->ma_root);
}

/* ---- node views ---- */

static inline unsigned long *ma_pivots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.pivot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.pivot;
	case maple_dense:
		return nullptr;
	}
	return nullptr;
}

static inline unsigned long *ma_gaps(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? node->ma64.gap : nullptr;
}

static inline void **ma_slots(struct maple_node *node, enum maple_type type)
{
	switch (type) {
	case maple_arange_64:
		return node->ma64.slot;
	case maple_range_64:
	case maple_leaf_64:
		return node->mr64.slot;
	case maple_dense:
		return node->slot;
	}
	return nullptr;
}

static inline struct maple_metadata *ma_meta(struct maple_node *node, enum maple_type type)
{
	return type == maple_arange_64 ? &node->ma64.meta : &node->mr64.meta;
}

static inline void ma_set_meta(struct maple_node *node, enum maple_type type, unsigned char offset,
			       unsigned char end)
{
	struct maple_metadata *meta = ma_meta(node, type);

	meta->gap = offset;
	meta->end = end;
}

static inline unsigned char ma_meta_end(struct maple_node *node, enum maple_type type)
{
	return ma_meta(node, type)->end;
}

static inline unsigned char ma_meta_gap(struct maple_node *node) { return node->ma64.meta.gap; }

static inline void ma_set_meta_gap(struct maple_node *node, enum maple_type type, unsigned char offset)
{
	ma_meta(node, type)->gap = offset;
}

static inline void *mt_slot(void **slots, unsigned char offset)
{
	return __atomic_load_n(&slots[offset], __ATOMIC_ACQUIRE);
}

static inline void mt_set_slot(void **slots, unsigned char offset, void *val)
{
	__atomic_store_n(&slots[offset], val, __ATOMIC_RELEASE);
}

/* ---- dead nodes and parents ---- */

static inline bool ma_dead_node(const struct maple_node *node)
{
	__atomic_thread_fence(__ATOMIC_ACQUIRE);
	struct maple_node *parent = (struct maple_node *)((unsigned long)READ_ONCE(node->parent) & ~MAPLE_NODE_MASK);
	return parent == node;
}

static inline bool mte_dead_node(const struct maple_enode *enode) { return ma_dead_node(mte_to_node(enode)); }

static inline void mte_set_node_dead(struct maple_enode *mn)
{
	struct maple_node *node = mte_to_node(mn);

	WRITE_ONCE(node->parent, (struct maple_pnode *)node);
	__atomic_thread_fence(__ATOMIC_RELEASE);
}

static inline bool ma_is_root(const struct maple_node *node)
{
	return (unsigned long)READ_ONCE(node->parent) & MAPLE_PARENT_ROOT;
}

static inline bool mte_is_root(const struct maple_enode *node) { return ma_is_root(mte_to_node(node)); }

static inline struct maple_node *mte_parent(const struct maple_enode *enode)
{
	return (struct maple_node *)((unsigned long)READ_ONCE(mte_to_node(enode)->parent) & ~MAPLE_NODE_MASK);
}

static inline unsigned int mte_parent_slot(const struct maple_enode *enode)
{
	unsigned long val = (unsigned long)READ_ONCE(mte_to_node(enode)->parent);

	if (val & MAPLE_PARENT_ROOT)
		return 0;
	return (val & MAPLE_PARENT_SLOT_MASK) >> MAPLE_PARENT_SLOT_SHIFT;
}

static inline enum maple_type mas_parent_type(const struct ma_state *mas, const struct maple_enode *enode)
{
	if (mte_is_root(enode))
		return maple_dense;
	return mt_internal_type(mas->tree);
}

static inline void mte_set_parent(struct maple_enode *enode, const struct maple_enode *parent, unsigned char slot)
{
	unsigned long val = (unsigned long)mte_to_node(parent);

	val |= ((unsigned long)slot << MAPLE_PARENT_SLOT_SHIFT) | MAPLE_PARENT_RANGE64;
	WRITE_ONCE(mte_to_node(enode)->parent, (struct maple_pnode *)val);
}

static inline struct maple_pnode *mas_tree_parent(const struct ma_state *mas)
{
	return (struct maple_pnode *)((unsigned long)mas->tree | MAPLE_PARENT_ROOT);
}

/* ---- data end and bounds ---- */

static inline unsigned char ma_data_end(struct maple_node *node, enum maple_type type, unsigned long *pivots,
					unsigned long max)
{
	unsigned char offset;

	if (!pivots)
		return mt_slots[type] - 1;
	if (type == maple_arange_64)
		return ma_meta_end(node, type);
	offset = mt_pivots[type] - 1;
	if (!READ_ONCE(pivots[offset]))
		return ma_meta_end(node, type);
	if (READ_ONCE(pivots[offset]) == max)
		return offset;
	return mt_pivots[type];
}

unsigned char mas_data_end(struct ma_state *mas)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned char end = ma_data_end(node, type, ma_pivots(node, type), mas->max);

	if (ma_dead_node(node))
		return 0;
	return end;
}

/* Upper bound of slot offset of a node whose data end is end. */
static inline unsigned long mas_safe_pivot(const struct ma_state *mas, unsigned long *pivots, unsigned char offset,
					   unsigned char end)
{
	if (offset < end && offset < mt_pivots[mte_node_type(mas->node)])
		return READ_ONCE(pivots[offset]);
	return mas->max;
}

/* Lower bound of slot offset. */
static inline unsigned long mas_safe_min(const struct ma_state *mas, unsigned long *pivots, unsigned char offset)
{
	if (offset)
		return READ_ONCE(pivots[offset - 1]) + 1;
	return mas->min;
}

/* ---- node supply ---- */

static inline bool mas_allocated(const struct ma_state *mas)
{
	return mas->alloc || (mas->sheaf && kmem_cache_sheaf_size(mas->sheaf));
}

static void mas_alloc_nodes(struct ma_state *mas, gfp_t gfp)
{
	unsigned long request = mas->node_request;

	if (!request)
		return;
	if (request == 1 && !mas->sheaf) {
		if (!mas->alloc) {
			mas->alloc = (struct maple_node *)kmem_cache_alloc(maple_node_cache, gfp);
			if (!mas->alloc)
				goto error;
		}
		mas->node_request = 0;
		return;
	}
	if (mas->alloc) {
		kfree(mas->alloc);
		mas->alloc = nullptr;
	}
	if (mas->sheaf) {
		if (kmem_cache_sheaf_size(mas->sheaf) >= request)
			goto done;
		if (kmem_cache_refill_sheaf(maple_node_cache, gfp, &mas->sheaf, request))
			goto error;
		goto done;
	}
	mas->sheaf = kmem_cache_prefill_sheaf(maple_node_cache, gfp, request);
	if (!mas->sheaf)
		goto error;
done:
	mas->node_request = 0;
	return;
error:
	mas_set_err(mas, -ENOMEM);
}

static struct maple_node *mas_pop_node(struct ma_state *mas)
{
	struct maple_node *node;

	if (mas->alloc) {
		node = mas->alloc;
		mas->alloc = nullptr;
	} else {
		BUG_ON(!mas->sheaf);
		node = (struct maple_node *)kmem_cache_alloc_from_sheaf(maple_node_cache, GFP_NOWAIT, mas->sheaf);
		BUG_ON(!node);
	}
	__builtin_memset((void *)node, 0, sizeof(*node));
	return node;
}

void mas_destroy(struct ma_state *mas)
{
	mas->mas_flags &= ~MA_STATE_PREALLOC;
	mas->node_request = 0;
	if (mas->sheaf)
		kmem_cache_return_sheaf(maple_node_cache, GFP_NOWAIT, mas->sheaf);
	mas->sheaf = nullptr;
	if (mas->alloc)
		kfree(mas->alloc);
	mas->alloc = nullptr;
}

static inline struct maple_node *mt_rcu_node(struct rcu_head *head)
{
	return (struct maple_node *)((char *)head - offsetof(struct maple_node, rcu));
}

static void mt_free_rcu(struct rcu_head *head)
{
	struct maple_node *node = mt_rcu_node(head);

	kmem_cache_free(maple_node_cache, node);
}

/* Retires one node a writer has unlinked: readers may still hold it. */
static void ma_free_rcu(struct maple_node *node)
{
	WARN_ON(!ma_dead_node(node));
	call_rcu(&node->rcu, mt_free_rcu);
}

/* ---- reads ---- */

static void *mas_start(struct ma_state *mas)
{
	if (likely(mas_is_start(mas))) {
		void *root;

		mas->min = 0;
		mas->max = ULONG_MAX;
		mas->depth = 0;
retry:
		root = mas_root(mas);
		if (likely(xa_is_node(root))) {
			mas->status = ma_active;
			mas->node = mte_safe_root(root);
			mas->offset = 0;
			if (mte_dead_node(mas->node))
				goto retry;
			return nullptr;
		}
		mas->node = nullptr;
		mas->offset = MAPLE_NODE_SLOTS;
		if (unlikely(!root)) {
			mas->status = ma_none;
			return nullptr;
		}
		mas->status = ma_root;
		if (mas->index > 0)
			return nullptr;
		return root;
	}
	return nullptr;
}

/* Lookup without range bookkeeping: scan the pivots, descend, repeat. */
static void *mtree_lookup_walk(struct ma_state *mas)
{
	unsigned long min = 0;
	struct maple_enode *next = mas->node;
	enum maple_type type;
	void *entry;

	do {
		struct maple_node *node = mte_to_node(next);
		unsigned long *pivots;
		unsigned char offset = 0, end;

		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		if (unlikely(!pivots)) {
			offset = (unsigned char)(mas->index - min);
		} else {
			end = mt_pivots[type];
			while (offset < end) {
				unsigned long piv = READ_ONCE(pivots[offset]);
				if (piv >= mas->index)
					break;
				offset++;
			}
			if (offset)
				min = READ_ONCE(pivots[offset - 1]) + 1;
		}
		entry = mt_slot(ma_slots(node, type), offset);
		if (unlikely(ma_dead_node(node))) {
			mas_reset(mas);
			return nullptr;
		}
		next = (struct maple_enode *)entry;
	} while (!ma_is_leaf(type));
	return entry;
}

void *mtree_load(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_read("mtree_load", &mas);
	rcu_read_lock();
retry:
	entry = mas_start(&mas);
	if (unlikely(mas_is_none(&mas)))
		goto unlock;
	if (unlikely(mas_is_ptr(&mas))) {
		if (index)
			entry = nullptr;
		goto unlock;
	}
	entry = mtree_lookup_walk(&mas);
	if (!entry && unlikely(mas_is_start(&mas)))
		goto retry;
unlock:
	rcu_read_unlock();
	if (xa_is_zero(entry))
		return nullptr;
	return entry;
}

/* Range walk from the cursor's node down to the leaf holding index. */
static void *mtree_range_walk(struct ma_state *mas)
{
	struct maple_enode *next = mas->node, *last;
	unsigned long min = mas->min, max = mas->max, prev_min, prev_max;
	unsigned char depth = mas->depth, end, offset;
	enum maple_type type;
	void *entry;

	do {
		struct maple_node *node = mte_to_node(next);
		unsigned long *pivots;

		last = next;
		type = mte_node_type(next);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, max);
		prev_min = min;
		prev_max = max;
		if (unlikely(!pivots)) {
			offset = (unsigned char)(mas->index - min);
			min = max = mas->index;
		} else if (READ_ONCE(pivots[0]) >= mas->index) {
			offset = 0;
			max = READ_ONCE(pivots[0]);
		} else {
			offset = 1;
			while (offset < end) {
				unsigned long piv = READ_ONCE(pivots[offset]);
				if (piv >= mas->index) {
					max = piv;
					break;
				}
				offset++;
			}
			min = READ_ONCE(pivots[offset - 1]) + 1;
		}
		entry = mt_slot(ma_slots(node, type), offset);
		if (unlikely(ma_dead_node(node))) {
			mas_reset(mas);
			return nullptr;
		}
		if (!ma_is_leaf(type)) {
			next = (struct maple_enode *)entry;
			depth++;
		}
	} while (!ma_is_leaf(type));

	mas->end = end;
	mas->offset = offset;
	mas->index = min;
	mas->last = max;
	mas->min = prev_min;
	mas->max = prev_max;
	mas->node = last;
	mas->depth = depth;
	return entry;
}

static void *mas_state_walk(struct ma_state *mas)
{
	void *entry = mas_start(mas);

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return entry;
	return mtree_range_walk(mas);
}

void *mas_walk(struct ma_state *mas)
{
	void *entry;

	if (!mas_is_active(mas) && !mas_is_start(mas))
		mas->status = ma_start;
retry:
	entry = mas_state_walk(mas);
	if (mas_is_start(mas))
		goto retry;
	if (mas_is_none(mas)) {
		mas->index = 0;
		mas->last = ULONG_MAX;
	} else if (mas_is_ptr(mas)) {
		if (!mas->index) {
			mas->last = 0;
			return entry;
		}
		mas->index = 1;
		mas->last = ULONG_MAX;
		mas->status = ma_none;
		return nullptr;
	}
	return entry;
}

/* Walks again to [index, index] after a dead node was met. */
static void mas_rewalk(struct ma_state *mas, unsigned long index)
{
	do {
		mas->index = mas->last = index;
		mas->status = ma_start;
		mas->node = nullptr;
		mas_state_walk(mas);
	} while (mas_is_start(mas));
}

int mas_ascend(struct ma_state *mas)
{
	struct maple_enode *p_enode, *a_enode;
	struct maple_node *a_node, *p_node;
	enum maple_type a_type;
	unsigned long min, max;
	bool set_min, set_max;

	a_node = mas_mn(mas);
	if (ma_is_root(a_node)) {
		mas->offset = 0;
		return 0;
	}
	p_node = mte_parent(mas->node);
	if (unlikely(a_node == p_node))
		return 1;
	a_type = mas_parent_type(mas, mas->node);
	mas->offset = mte_parent_slot(mas->node);
	a_enode = mt_mk_node(p_node, a_type);
	if (p_node != mte_parent(mas->node))
		return 1;

	set_min = mas->offset == 0;
	set_max = mas->max == ULONG_MAX;
	min = set_min ? mas->min : 0;
	max = ULONG_MAX;
	mas->node = a_enode;
	if (mas->depth)
		mas->depth--;
	if (ma_is_root(p_node)) {
		mas->min = 0;
		mas->max = ULONG_MAX;
		return 0;
	}

	p_enode = a_enode;
	for (;;) {
		struct maple_node *node = mte_to_node(p_enode);
		struct maple_node *parent;
		enum maple_type p_type;
		unsigned long *pivots;
		unsigned char offset;

		if (set_min && set_max)
			break;
		if (ma_is_root(node))
			break;
		parent = mte_parent(p_enode);
		if (unlikely(parent == node))
			return 1;
		p_type = mas_parent_type(mas, p_enode);
		offset = mte_parent_slot(p_enode);
		pivots = ma_pivots(parent, p_type);
		if (!set_min && offset) {
			set_min = true;
			min = READ_ONCE(pivots[offset - 1]) + 1;
		}
		if (!set_max && offset < mt_pivots[p_type]) {
			set_max = true;
			max = READ_ONCE(pivots[offset]);
		}
		if (unlikely(ma_dead_node(parent)))
			return 1;
		p_enode = mt_mk_node(parent, p_type);
	}
	if (!set_max)
		max = ULONG_MAX;
	if (!set_min)
		min = 0;
	mas->max = max;
	mas->min = min;
	return 0;
}

/* Descends from the cursor's node through slot offset (writer side). */
static inline void mas_descend(struct ma_state *mas)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned char end = ma_data_end(node, type, pivots, mas->max);
	unsigned char offset = mas->offset;

	if (offset)
		mas->min = pivots[offset - 1] + 1;
	if (offset < end && offset < mt_pivots[type])
		mas->max = pivots[offset];
	mas->node = (struct maple_enode *)mt_slot(ma_slots(node, type), offset);
	mas->depth++;
}

struct mas_saved_pos {
	struct maple_enode *node;
	unsigned long min, max;
	unsigned char offset, end, depth;
};

static inline void mas_save_pos(const struct ma_state *mas, struct mas_saved_pos *p)
{
	p->node = mas->node;
	p->min = mas->min;
	p->max = mas->max;
	p->offset = mas->offset;
	p->end = mas->end;
	p->depth = mas->depth;
}

static inline void mas_restore_pos(struct ma_state *mas, const struct mas_saved_pos *p)
{
	mas->node = p->node;
	mas->min = p->min;
	mas->max = p->max;
	mas->offset = p->offset;
	mas->end = p->end;
	mas->depth = p->depth;
}

/*
 * Moves to the next leaf. Returns 1 when a dead node was met (the caller
 * rewalks); on reaching the limit the cursor stays put in ma_overflow.
 */
static int mas_next_node(struct ma_state *mas, struct maple_node *node, unsigned long max)
{
	struct mas_saved_pos saved;
	unsigned long min;
	unsigned char level = 0, end;
	enum maple_type type;
	unsigned long *pivots;
	struct maple_enode *enode;

	if (mas->max >= max)
		goto overflow;
	mas_save_pos(mas, &saved);
	min = mas->max + 1;
	do {
		if (ma_is_root(node)) {
			mas_restore_pos(mas, &saved);
			goto overflow;
		}
		if (mas_ascend(mas))
			return 1;
		level++;
		node = mas_mn(mas);
		type = mte_node_type(mas->node);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, mas->max);
		if (unlikely(ma_dead_node(node)))
			return 1;
	} while (mas->offset == end);

	mas->offset++;
	if (mas->offset < end)
		mas->max = READ_ONCE(pivots[mas->offset]);
	enode = (struct maple_enode *)mt_slot(ma_slots(node, type), mas->offset);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->depth++;
	while (--level) {
		mas->node = enode;
		node = mas_mn(mas);
		type = mte_node_type(mas->node);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, mas->max);
		if (end)
			mas->max = READ_ONCE(pivots[0]);
		enode = (struct maple_enode *)mt_slot(ma_slots(node, type), 0);
		if (unlikely(ma_dead_node(node)))
			return 1;
		mas->depth++;
	}
	mas->node = enode;
	mas->min = min;
	node = mas_mn(mas);
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	mas->end = ma_data_end(node, type, pivots, mas->max);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->offset = 0;
	return 0;

overflow:
	mas->status = ma_overflow;
	return 0;
}

static void *mas_next_slot(struct ma_state *mas, unsigned long max, bool empty)
{
	unsigned long save_point = mas->last;
	struct maple_node *node;
	enum maple_type type;
	unsigned long *pivots;
	void *entry;

retry:
	node = mas_mn(mas);
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	if (unlikely(mas->max >= max)) {
		unsigned long pivot = mas_safe_pivot(mas, pivots, mas->offset, mas->end);

		if (pivot >= max)
			goto overflow;
	}
	for (;;) {
		if (likely(mas->offset < mas->end)) {
			mas->index = READ_ONCE(pivots[mas->offset]) + 1;
			mas->offset++;
			mas->last = mas_safe_pivot(mas, pivots, mas->offset, mas->end);
		} else {
			if (mas->last >= max)
				goto overflow;
			if (mas_next_node(mas, node, max)) {
				mas_rewalk(mas, save_point);
				goto retry;
			}
			if (mas_is_overflow(mas))
				return nullptr;
			node = mas_mn(mas);
			type = mte_node_type(mas->node);
			pivots = ma_pivots(node, type);
			mas->index = mas->min;
			mas->last = mas_safe_pivot(mas, pivots, 0, mas->end);
		}
		entry = mt_slot(ma_slots(node, type), mas->offset);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, save_point);
			goto retry;
		}
		if (entry || empty)
			return entry;
		if (mas->last >= max)
			goto overflow;
		mas->index = mas->last + 1;
	}

overflow:
	mas->status = ma_overflow;
	return nullptr;
}

/* Moves to the previous leaf; mirror image of mas_next_node. */
static int mas_prev_node(struct ma_state *mas, unsigned long min)
{
	struct mas_saved_pos saved;
	struct maple_node *node;
	struct maple_enode *enode;
	enum maple_type type;
	unsigned long *pivots;
	unsigned char offset, level = 0, end;

	if (mas->min == 0 || mas->min - 1 < min)
		goto underflow;
	mas_save_pos(mas, &saved);
	node = mas_mn(mas);
	do {
		if (ma_is_root(node)) {
			mas_restore_pos(mas, &saved);
			goto underflow;
		}
		if (mas_ascend(mas))
			return 1;
		level++;
		node = mas_mn(mas);
	} while (!mas->offset);

	offset = mas->offset - 1;
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	if (offset)
		mas->min = READ_ONCE(pivots[offset - 1]) + 1;
	mas->max = READ_ONCE(pivots[offset]);
	enode = (struct maple_enode *)mt_slot(ma_slots(node, type), offset);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->depth++;
	while (--level) {
		mas->node = enode;
		node = mas_mn(mas);
		type = mte_node_type(mas->node);
		pivots = ma_pivots(node, type);
		end = ma_data_end(node, type, pivots, mas->max);
		if (end)
			mas->min = READ_ONCE(pivots[end - 1]) + 1;
		enode = (struct maple_enode *)mt_slot(ma_slots(node, type), end);
		if (unlikely(ma_dead_node(node)))
			return 1;
		mas->depth++;
	}
	mas->node = enode;
	node = mas_mn(mas);
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	mas->end = ma_data_end(node, type, pivots, mas->max);
	if (unlikely(ma_dead_node(node)))
		return 1;
	mas->offset = mas->end;
	return 0;

underflow:
	mas->status = ma_underflow;
	return 0;
}

static void *mas_prev_slot(struct ma_state *mas, unsigned long min, bool empty)
{
	unsigned long save_point = mas->index;
	struct maple_node *node;
	enum maple_type type;
	unsigned long *pivots;
	void *entry;

retry:
	node = mas_mn(mas);
	type = mte_node_type(mas->node);
	pivots = ma_pivots(node, type);
	if (unlikely(mas->min <= min)) {
		unsigned long start = mas_safe_min(mas, pivots, mas->offset);

		if (start <= min)
			goto underflow;
	}
	for (;;) {
		if (likely(mas->offset)) {
			mas->offset--;
			mas->last = mas->index - 1;
			mas->index = mas_safe_min(mas, pivots, mas->offset);
		} else {
			if (mas->index <= min)
				goto underflow;
			if (mas_prev_node(mas, min)) {
				mas_rewalk(mas, save_point);
				goto retry;
			}
			if (mas_is_underflow(mas))
				return nullptr;
			node = mas_mn(mas);
			type = mte_node_type(mas->node);
			pivots = ma_pivots(node, type);
			mas->last = mas->max;
			mas->index = mas_safe_min(mas, pivots, mas->offset);
		}
		entry = mt_slot(ma_slots(node, type), mas->offset);
		if (unlikely(ma_dead_node(node))) {
			mas_rewalk(mas, save_point);
			goto retry;
		}
		if (entry || empty)
			return entry;
		if (mas->index <= min)
			goto underflow;
	}

underflow:
	mas->status = ma_underflow;
	return nullptr;
}

/* ma_active when the node still holds index, else ma_start. */
static inline void mas_reactivate(struct ma_state *mas)
{
	if (mas->node && mas->min <= mas->index && mas->index <= mas->max)
		mas->status = ma_active;
	else
		mas_reset(mas);
}

static bool mas_next_setup(struct ma_state *mas, unsigned long max, void **entry)
{
	bool was_none = mas_is_none(mas);

	if (unlikely(mas->last >= max)) {
		mas->status = ma_overflow;
		return true;
	}
	switch (mas->status) {
	case ma_active:
		return false;
	case ma_none:
	case ma_pause:
		mas->status = ma_start;
		fallthrough;
	case ma_start:
		mas_walk(mas);
		break;
	case ma_overflow:
		mas_reactivate(mas);
		if (mas_is_start(mas))
			mas_walk(mas);
		break;
	case ma_underflow:
		mas_reactivate(mas);
		*entry = mas_walk(mas);
		if (*entry)
			return true;
		break;
	case ma_root:
		break;
	case ma_error:
		return true;
	}
	if (likely(mas_is_active(mas)))
		return false;
	if (mas_is_ptr(mas)) {
		if (was_none && mas->index == 0) {
			mas->index = mas->last = 0;
			return true;
		}
		mas->index = 1;
		mas->last = ULONG_MAX;
		mas->status = ma_none;
		return true;
	}
	return true;
}

void *mas_next(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_next_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, false);
}

void *mas_next_range(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_next_setup(mas, max, &entry))
		return entry;
	return mas_next_slot(mas, max, true);
}

void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	rcu_read_lock();
	entry = mas_next(&mas, max);
	rcu_read_unlock();
	return entry;
}

static bool mas_prev_setup(struct ma_state *mas, unsigned long min, void **entry)
{
	if (unlikely(mas->index <= min)) {
		mas->status = ma_underflow;
		return true;
	}
	switch (mas->status) {
	case ma_active:
		return false;
	case ma_start:
		break;
	case ma_none:
	case ma_pause:
		mas->status = ma_start;
		break;
	case ma_underflow:
		mas_reactivate(mas);
		break;
	case ma_overflow:
		mas_reactivate(mas);
		*entry = mas_walk(mas);
		if (*entry)
			return true;
		break;
	case ma_root:
		break;
	case ma_error:
		return true;
	}
	if (mas_is_start(mas))
		mas_walk(mas);
	if (unlikely(mas_is_ptr(mas))) {
		if (!mas->index) {
			mas->status = ma_none;
			return true;
		}
		mas->index = mas->last = 0;
		*entry = mas_root(mas);
		return true;
	}
	if (mas_is_none(mas)) {
		void *root = mas_root(mas);

		if (mas->index && root && !xa_is_node(root)) {
			mas->index = mas->last = 0;
			mas->status = ma_root;
			*entry = root;
		}
		return true;
	}
	return false;
}

void *mas_prev(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_prev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, false);
}

void *mas_prev_range(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_prev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, true);
}

void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	rcu_read_lock();
	entry = mas_prev(&mas, min);
	rcu_read_unlock();
	return entry;
}

void mas_pause(struct ma_state *mas)
{
	mas->status = ma_pause;
	mas->node = nullptr;
}

static bool mas_find_setup(struct ma_state *mas, unsigned long max, void **entry)
{
	switch (mas->status) {
	case ma_active:
		if (mas->last < max)
			return false;
		return true;
	case ma_root:
		/* The root entry at 0 was returned: nothing follows it. */
		if (mas->last < max) {
			mas->status = ma_none;
			mas->index = 1;
			mas->last = ULONG_MAX;
		}
		return true;
	case ma_start:
		break;
	case ma_pause:
		if (unlikely(mas->last >= max))
			return true;
		mas->index = ++mas->last;
		mas->status = ma_start;
		break;
	case ma_none:
		if (unlikely(mas->last >= max))
			return true;
		mas->index = mas->last;
		mas->status = ma_start;
		break;
	case ma_underflow:
		if (unlikely(mas->index >= max)) {
			mas->status = ma_overflow;
			return true;
		}
		mas_reactivate(mas);
		break;
	case ma_overflow:
		if (unlikely(mas->last >= max))
			return true;
		mas_reactivate(mas);
		break;
	case ma_error:
		return true;
	}

	if (mas_is_start(mas)) {
		if (mas->index > max)
			return true;
		*entry = mas_walk(mas);
		if (*entry)
			return true;
	}
	if (unlikely(mas_is_ptr(mas))) {
		mas->status = ma_none;
		mas->index = 1;
		mas->last = ULONG_MAX;
		return true;
	}
	if (mas_is_none(mas))
		return true;
	if (mas->index == max)
		return true;
	return false;
}

void *mas_find(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_find_setup(mas, max, &entry))
		return entry;
	entry = mas_next_slot(mas, max, false);
	mas->status = ma_active;
	return entry;
}

void *mas_find_range(struct ma_state *mas, unsigned long max)
{
	void *entry = nullptr;

	if (mas_find_setup(mas, max, &entry))
		return entry;
	entry = mas_next_slot(mas, max, true);
	mas->status = ma_active;
	return entry;
}

static bool mas_find_rev_setup(struct ma_state *mas, unsigned long min, void **entry)
{
	switch (mas->status) {
	case ma_active:
		return false;
	case ma_root:
		/* The root entry at 0 was returned: nothing lies below it. */
		mas->status = ma_underflow;
		return true;
	case ma_start:
		break;
	case ma_pause:
		if (unlikely(mas->index <= min)) {
			mas->status = ma_underflow;
			return true;
		}
		mas->last = --mas->index;
		mas->status = ma_start;
		break;
	case ma_none:
		if (mas->index <= min)
			return true;
		mas->last = mas->index;
		mas->status = ma_start;
		break;
	case ma_overflow:
	case ma_underflow:
		if (mas->index <= min) {
			mas->status = ma_underflow;
			return true;
		}
		mas_reactivate(mas);
		break;
	case ma_error:
		return true;
	}

	if (mas_is_start(mas)) {
		if (mas->index < min)
			return true;
		*entry = mas_walk(mas);
		if (*entry)
			return true;
	}
	if (unlikely(mas_is_ptr(mas))) {
		mas->status = ma_none;
		return true;
	}
	if (unlikely(mas_is_none(mas))) {
		void *root = mas_root(mas);

		if (root && !xa_is_node(root)) {
			mas->index = mas->last = 0;
			mas->status = ma_root;
			*entry = root;
		}
		return true;
	}
	return false;
}

void *mas_find_rev(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_find_rev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, false);
}

void *mas_find_range_rev(struct ma_state *mas, unsigned long min)
{
	void *entry = nullptr;

	if (mas_find_rev_setup(mas, min, &entry))
		return entry;
	return mas_prev_slot(mas, min, true);
}

void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	MA_STATE(mas, mt, *index, *index);
	void *entry;

	trace_ma_read("mt_find", &mas);
	if (*index > max)
		return nullptr;
	rcu_read_lock();
retry:
	entry = mas_state_walk(&mas);
	if (mas_is_start(&mas))
		goto retry;
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
	if (entry)
		goto unlock;
	while (mas_is_active(&mas) && mas.last < max) {
		entry = mas_next_slot(&mas, max, false);
		if (likely(entry && !xa_is_zero(entry)))
			break;
	}
	if (unlikely(xa_is_zero(entry)))
		entry = nullptr;
unlock:
	rcu_read_unlock();
	if (likely(entry))
		*index = mas.last + 1;
	return entry;
}

void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max)
{
	if (!*index)
		return nullptr;
	return mt_find(mt, index, max);
}

/* ---- gaps ---- */

static unsigned long mas_leaf_max_gap(struct ma_state *mas)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	unsigned long gap, max_gap = 0;
	int i, max_piv, end;

	end = ma_data_end(node, type, pivots, mas->max);
	if (!end)
		return slots[0] ? 0 : mas->max - mas->min + 1;
	if (!slots[0]) {
		max_gap = pivots[0] - mas->min + 1;
		i = 2;
	} else {
		i = 1;
	}
	max_piv = end - 1;
	/* Only the rightmost node may end on a gap. */
	if (unlikely(mas->max == ULONG_MAX) && !slots[max_piv + 1]) {
		gap = ULONG_MAX - pivots[max_piv];
		if (gap > max_gap)
			max_gap = gap;
		if (max_gap > pivots[max_piv] - mas->min)
			return max_gap;
	}
	for (; i <= max_piv; i++) {
		if (likely(slots[i]))
			continue;
		gap = pivots[i] - pivots[i - 1];
		if (gap > max_gap)
			max_gap = gap;
		/* Two gaps never follow each other. */
		i++;
	}
	return max_gap;
}

/* Largest gap of an internal node; *off receives its slot (ties: highest slot). */
static unsigned long ma_max_gap(struct maple_node *node, unsigned long *gaps, unsigned char end, unsigned char *off)
{
	unsigned char offset = end;
	unsigned long max_gap = 0;
	int i = end;

	*off = end;
	do {
		if (gaps[i] > max_gap) {
			max_gap = gaps[i];
			offset = (unsigned char)i;
		}
	} while (i--);
	*off = offset;
	return max_gap;
}

static inline unsigned long mas_max_gap(struct ma_state *mas)
{
	struct maple_node *node;

	if (mte_is_leaf(mas->node))
		return mas_leaf_max_gap(mas);
	node = mas_mn(mas);
	return node->ma64.gap[ma_meta_gap(node)];
}

static void mas_parent_gap(struct ma_state *mas, unsigned char offset, unsigned long new_gap)
{
	struct maple_node *pnode = mte_parent(mas->node);
	struct maple_enode *penode = mt_mk_node(pnode, maple_arange_64);

	for (;;) {
		unsigned long *pgaps = pnode->ma64.gap;
		unsigned char meta_offset = ma_meta_gap(pnode);
		unsigned long old_gap = pgaps[meta_offset];

		pgaps[offset] = new_gap;
		if (old_gap == new_gap)
			return;
		if (offset != meta_offset) {
			if (old_gap > new_gap)
				return;
			ma_set_meta_gap(pnode, maple_arange_64, offset);
		} else if (new_gap < old_gap) {
			new_gap = ma_max_gap(pnode, pgaps, ma_meta_end(pnode, maple_arange_64), &meta_offset);
			ma_set_meta_gap(pnode, maple_arange_64, meta_offset);
		}
		if (ma_is_root(pnode))
			return;
		offset = mte_parent_slot(penode);
		pnode = mte_parent(penode);
		penode = mt_mk_node(pnode, maple_arange_64);
	}
}

static void mas_update_gap(struct ma_state *mas)
{
	unsigned char pslot;
	unsigned long p_gap, max_gap;

	if (!mt_is_alloc(mas->tree))
		return;
	if (mte_is_root(mas->node))
		return;
	max_gap = mas_max_gap(mas);
	pslot = mte_parent_slot(mas->node);
	p_gap = mte_parent(mas->node)->ma64.gap[pslot];
	if (p_gap != max_gap)
		mas_parent_gap(mas, pslot, max_gap);
}

/* ---- write path ---- */

static inline void mas_set_height(struct ma_state *mas, unsigned char height)
{
	WARN_ON(height > MAPLE_HEIGHT_MAX);
	mt_set_height(mas->tree, height);
}

static void mt_destroy_walk(struct maple_enode *enode, struct maple_tree *mt, bool free);
static void mt_free_walk(struct rcu_head *head);

/* Destroys a detached subtree: at once, or after a grace period in RCU mode. */
static void mte_destroy_walk(struct maple_enode *enode, struct maple_tree *mt)
{
	struct maple_node *node = mte_to_node(enode);

	if (mt_in_rcu(mt)) {
		mt_destroy_walk(enode, mt, false);
		call_rcu(&node->rcu, mt_free_walk);
	} else {
		mt_destroy_walk(enode, mt, true);
	}
}

static void mas_wr_prealloc_setup(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	wr_mas->vacant_height = 0;
	wr_mas->sufficient_height = 0;
	wr_mas->content = nullptr;
	if (mas_is_start(mas))
		goto start;
	if (unlikely(mas_is_paused(mas) || mas_is_none(mas) || mas_is_overflow(mas) || mas_is_underflow(mas) ||
		     mas->status == ma_error))
		goto reset;
	if (mas_is_ptr(mas))
		goto start;
	/* An active cursor may continue from its node if that still covers the write. */
	if (mas->last > mas->max || mas->index < mas->min)
		goto reset;
	if (!wr_mas->entry && mte_is_leaf(mas->node) && mas->last == mas->max)
		goto reset;
	mas->offset = 0;
	return;
reset:
	mas_reset(mas);
start:
	if (mas_is_start(mas))
		mas_start(mas);
}

static bool mas_is_span_wr(struct ma_wr_state *wr_mas)
{
	unsigned long max = wr_mas->r_max;
	unsigned long last = wr_mas->mas->last;

	if (last < max)
		return false;
	if (ma_is_leaf(wr_mas->type)) {
		max = wr_mas->mas->max;
		if (last < max)
			return false;
	}
	if (last == max) {
		/* A non-NULL write to the end of a node, or the end of the tree, stays inside. */
		if (wr_mas->entry || last == ULONG_MAX)
			return false;
	}
	trace_ma_write("mas_is_span_wr", wr_mas->mas, wr_mas->r_max, wr_mas->entry);
	return true;
}

static inline void mas_wr_node_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char offset;

	wr_mas->node = mas_mn(mas);
	wr_mas->type = mte_node_type(mas->node);
	wr_mas->pivots = ma_pivots(wr_mas->node, wr_mas->type);
	wr_mas->slots = ma_slots(wr_mas->node, wr_mas->type);
	mas->end = ma_data_end(wr_mas->node, wr_mas->type, wr_mas->pivots, mas->max);
	offset = mas->offset;
	while (offset < mas->end && wr_mas->pivots[offset] < mas->index)
		offset++;
	wr_mas->r_max = mas_safe_pivot(mas, wr_mas->pivots, offset, mas->end);
	wr_mas->r_min = mas_safe_min(mas, wr_mas->pivots, offset);
	wr_mas->offset_end = mas->offset = offset;
}

/* Walks to the leaf of the write; false when the write spans beyond it. */
static bool mas_wr_walk(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		mas_wr_node_walk(wr_mas);
		if (mas_is_span_wr(wr_mas))
			return false;
		wr_mas->content = wr_mas->slots[mas->offset];
		if (ma_is_leaf(wr_mas->type))
			return true;
		if (mas->end < mt_slots[wr_mas->type] - 1)
			wr_mas->vacant_height = mas->depth + 1;
		if (ma_is_root(wr_mas->node)) {
			if (mas->end > 2)
				wr_mas->sufficient_height = mas->depth + 1;
		} else if (mas->end > mt_min_slots[wr_mas->type] + 1) {
			wr_mas->sufficient_height = mas->depth + 1;
		}
		mas->max = wr_mas->r_max;
		mas->min = wr_mas->r_min;
		mas->node = (struct maple_enode *)wr_mas->content;
		mas->offset = 0;
		mas->depth++;
	}
}

/* Walks to the leaf holding index regardless of spanning (rebuild cursors). */
static void mas_wr_walk_index(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	for (;;) {
		mas_wr_node_walk(wr_mas);
		wr_mas->content = wr_mas->slots[mas->offset];
		if (ma_is_leaf(wr_mas->type))
			return;
		mas->max = wr_mas->r_max;
		mas->min = wr_mas->r_min;
		mas->node = (struct maple_enode *)wr_mas->content;
		mas->offset = 0;
		mas->depth++;
	}
}

static inline void mas_wr_end_piv(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	while (wr_mas->offset_end < mas->end && wr_mas->pivots[wr_mas->offset_end] < mas->last)
		wr_mas->offset_end++;
	if (wr_mas->offset_end < mas->end)
		wr_mas->end_piv = wr_mas->pivots[wr_mas->offset_end];
	else
		wr_mas->end_piv = mas->max;
}

/* A NULL write absorbs the NULL ranges next to it. */
static inline void mas_wr_extend_null(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;

	if (!wr_mas->slots[wr_mas->offset_end]) {
		mas->last = wr_mas->end_piv;
	} else if (mas->last == wr_mas->end_piv && mas->end != wr_mas->offset_end &&
		   !wr_mas->slots[wr_mas->offset_end + 1]) {
		wr_mas->offset_end++;
		if (wr_mas->offset_end == mas->end)
			mas->last = mas->max;
		else
			mas->last = wr_mas->pivots[wr_mas->offset_end];
		wr_mas->end_piv = mas->last;
	}

	if (!wr_mas->content) {
		mas->index = wr_mas->r_min;
	} else if (mas->index == wr_mas->r_min && mas->offset && !wr_mas->slots[mas->offset - 1]) {
		mas->offset--;
		wr_mas->r_min = mas->index = mas_safe_min(mas, wr_mas->pivots, mas->offset);
		wr_mas->r_max = wr_mas->pivots[mas->offset];
	}
}

static inline unsigned char mas_wr_new_end(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	int new_end = mas->end + 2;

	new_end -= wr_mas->offset_end - mas->offset;
	if (wr_mas->r_min == mas->index)
		new_end--;
	if (wr_mas->end_piv == mas->last)
		new_end--;
	return (unsigned char)new_end;
}

static enum store_type mas_wr_store_type(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char new_end;

	if (unlikely(mas_is_none(mas) || mas_is_ptr(mas)))
		return wr_store_root;
	if (unlikely(!mas_wr_walk(wr_mas)))
		return wr_spanning_store;

	mas_wr_end_piv(wr_mas);
	if (!wr_mas->entry)
		mas_wr_extend_null(wr_mas);

	/* A write over every index replaces the tree (a NULL one empties it). */
	if (unlikely(!mas->index && mas->last == ULONG_MAX))
		return wr_new_root;
	if (wr_mas->r_min == mas->index && wr_mas->r_max == mas->last)
		return wr_exact_fit;

	new_end = mas_wr_new_end(wr_mas);
	if (new_end < mt_min_slots[wr_mas->type]) {
		if (!mte_is_root(mas->node))
			return wr_rebalance;
		return wr_node_store;
	}
	if (new_end >= mt_slots[wr_mas->type])
		return wr_split_store;
	if (!mt_in_rcu(mas->tree) && mas->offset == mas->end)
		return wr_append;
	if (new_end == mas->end && (!mt_in_rcu(mas->tree) || wr_mas->offset_end - mas->offset == 1))
		return wr_slot_store;
	return wr_node_store;
}

static unsigned long mas_prealloc_calc(struct ma_wr_state *wr_mas, void *entry)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char height = mt_height(mas->tree);
	unsigned char v = wr_mas->vacant_height, s = wr_mas->sufficient_height;
	unsigned long ret = 0;

	switch (mas->store_type) {
	case wr_invalid:
		WARN_ON_ONCE(1);
		ret = 3 * height + 1;
		break;
	case wr_new_root:
		ret = 1;
		break;
	case wr_store_root:
		if (likely(mas->last != 0 || mas->index != 0))
			ret = 1;
		else if (((unsigned long)entry & 3) == 2)
			ret = 1;
		break;
	case wr_spanning_store:
		ret = s < v ? 3 * (height - s) + 1 : 3 * (height - v) + 1;
		break;
	case wr_split_store:
		ret = 2 * (height - v) + 1;
		break;
	case wr_rebalance:
		ret = s < v ? 2 * (height - s) + 1 : 2 * (height - v) + 1;
		break;
	case wr_node_store:
		ret = mt_in_rcu(mas->tree) ? 1 : 0;
		break;
	case wr_append:
	case wr_exact_fit:
	case wr_slot_store:
		ret = 0;
		break;
	}
	return ret;
}

static void mas_wr_preallocate(struct ma_wr_state *wr_mas, void *entry)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned long request;

	mas_wr_prealloc_setup(wr_mas);
	mas->store_type = mas_wr_store_type(wr_mas);
	request = mas_prealloc_calc(wr_mas, entry);
	if (!request)
		return;
	mas->node_request = request;
	mas_alloc_nodes(mas, GFP_NOWAIT);
}

/* Publishes a node that replaces mas->node's predecessor old_enode. */
static void mas_replace_node(struct ma_state *mas, struct maple_enode *old_enode, unsigned char height)
{
	if (mte_is_root(mas->node)) {
		rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
		mas_set_height(mas, height);
	} else {
		unsigned char offset = mte_parent_slot(mas->node);
		void **slots = ma_slots(mte_parent(mas->node), mas_parent_type(mas, mas->node));

		mt_set_slot(slots, offset, mas->node);
	}
	mte_set_node_dead(old_enode);
	ma_free_rcu(mte_to_node(old_enode));
}

static void mas_new_root(struct ma_state *mas, void *entry)
{
	struct maple_enode *root = (struct maple_enode *)mas_root(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node;

	WARN_ON(mas->index || mas->last != ULONG_MAX);
	if (!entry) {
		mas_set_height(mas, 0);
		rcu_assign_pointer(mas->tree->ma_root, nullptr);
		mas->status = ma_start;
		mas->node = nullptr;
		goto done;
	}
	node = mas_pop_node(mas);
	node->parent = mas_tree_parent(mas);
	node->mr64.pivot[0] = mas->last;
	node->mr64.slot[0] = entry;
	ma_set_meta(node, type, 0, 0);
	mas->node = mt_mk_node(node, type);
	mas->status = ma_active;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas->offset = 0;
	mas->end = 0;
	mas->depth = 0;
	mas_set_height(mas, 1);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
done:
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mas->tree);
}

static void mas_root_expand(struct ma_state *mas, void *entry)
{
	void *contents = mas_root(mas);
	enum maple_type type = maple_leaf_64;
	struct maple_node *node = mas_pop_node(mas);
	unsigned long *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	unsigned char slot = 0;

	node->parent = mas_tree_parent(mas);
	mas->node = mt_mk_node(node, type);
	mas->status = ma_active;
	mas->min = 0;
	mas->max = ULONG_MAX;
	mas->depth = 0;
	if (mas->index) {
		if (contents) {
			slots[slot] = contents;
			if (likely(mas->index > 1))
				slot++;
		}
		pivots[slot++] = mas->index - 1;
	}
	slots[slot] = entry;
	mas->offset = slot;
	pivots[slot] = mas->last;
	if (mas->last != ULONG_MAX)
		pivots[++slot] = ULONG_MAX;
	mas->end = slot;
	ma_set_meta(node, type, 0, slot);
	mas_set_height(mas, 1);
	rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(mas->node));
}

static void mas_store_root(struct ma_state *mas, void *entry)
{
	if (!entry) {
		if (!mas->index)
			rcu_assign_pointer(mas->tree->ma_root, nullptr);
	} else if (mas->index || mas->last || xa_is_internal(entry)) {
		mas_root_expand(mas, entry);
	} else {
		rcu_assign_pointer(mas->tree->ma_root, entry);
		mas->status = ma_start;
		mas->node = nullptr;
	}
}

static void mas_wr_append(struct ma_wr_state *wr_mas, unsigned char new_end)
{
	struct ma_state *mas = wr_mas->mas;
	void **slots = wr_mas->slots;
	unsigned long *pivots = wr_mas->pivots;
	unsigned char end = mas->end;

	if (new_end < mt_pivots[wr_mas->type]) {
		pivots[new_end] = pivots[end];
		ma_set_meta(wr_mas->node, wr_mas->type, 0, new_end);
	}
	if (new_end == end + 1) {
		if (mas->last == wr_mas->r_max) {
			/* The new range ends the old one. */
			mt_set_slot(slots, new_end, wr_mas->entry);
			pivots[end] = mas->index - 1;
			mas->offset = new_end;
		} else {
			/* The new range starts the old one. */
			mt_set_slot(slots, new_end, wr_mas->content);
			pivots[end] = mas->last;
			mt_set_slot(slots, end, wr_mas->entry);
		}
	} else {
		/* The new range sits inside the old one. */
		mt_set_slot(slots, new_end, wr_mas->content);
		pivots[end + 1] = mas->last;
		mt_set_slot(slots, end + 1, wr_mas->entry);
		pivots[end] = mas->index - 1;
		mas->offset = end + 1;
	}
	if (!wr_mas->content || !wr_mas->entry)
		mas_update_gap(mas);
	mas->end = new_end;
	trace_ma_write("mas_wr_append", mas, new_end, wr_mas->entry);
}

static void mas_wr_slot_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char offset = mas->offset;
	void **slots = wr_mas->slots;
	bool gap = false;

	gap |= !mt_slot(slots, offset);
	gap |= !mt_slot(slots, offset + 1);

	/* In place under RCU readers: the slot is published before the boundary moves. */
	if (wr_mas->offset_end - offset == 1) {
		if (mas->index == wr_mas->r_min) {
			/* Overwriting the start of the next range too. */
			mt_set_slot(slots, offset, wr_mas->entry);
			__atomic_store_n(&wr_mas->pivots[offset], mas->last, __ATOMIC_RELEASE);
		} else {
			/* Overwriting the end of this range and the start of the next. */
			mt_set_slot(slots, offset + 1, wr_mas->entry);
			__atomic_store_n(&wr_mas->pivots[offset], mas->index - 1, __ATOMIC_RELEASE);
			mas->offset++;
		}
	} else {
		WARN_ON_ONCE(mt_in_rcu(mas->tree));
		/* Replacing the range in the middle of the two neighbours. */
		gap |= !mt_slot(slots, offset + 2);
		mt_set_slot(slots, offset + 1, wr_mas->entry);
		wr_mas->pivots[offset] = mas->index - 1;
		wr_mas->pivots[offset + 1] = mas->last;
		mas->offset++;
	}
	trace_ma_write("mas_wr_slot_store", mas, 0, wr_mas->entry);
	if (!wr_mas->entry || gap)
		mas_update_gap(mas);
}

static void mas_wr_node_store(struct ma_wr_state *wr_mas, unsigned char new_end)
{
	struct ma_state *mas = wr_mas->mas;
	struct maple_node reuse, *newnode;
	unsigned char copy_size, node_pivots = mt_pivots[wr_mas->type];
	unsigned char dst_offset, offset_end = wr_mas->offset_end;
	bool in_rcu = mt_in_rcu(mas->tree);
	unsigned long *dst_pivots;
	void **dst_slots;

	if (in_rcu) {
		newnode = mas_pop_node(mas);
	} else {
		__builtin_memset((void *)&reuse, 0, sizeof(reuse));
		newnode = &reuse;
	}
	newnode->parent = mas_mn(mas)->parent;
	dst_pivots = ma_pivots(newnode, wr_mas->type);
	dst_slots = ma_slots(newnode, wr_mas->type);

	/* Copy from the start to the slot of the write. */
	__builtin_memcpy(dst_pivots, wr_mas->pivots, sizeof(unsigned long) * mas->offset);
	__builtin_memcpy(dst_slots, wr_mas->slots, sizeof(void *) * mas->offset);
	dst_offset = mas->offset;

	/* What remains of the old range before the write. */
	if (wr_mas->r_min < mas->index) {
		dst_slots[dst_offset] = wr_mas->content;
		dst_pivots[dst_offset++] = mas->index - 1;
	}

	if (dst_offset < node_pivots)
		dst_pivots[dst_offset] = mas->last;
	mas->offset = dst_offset;
	dst_slots[dst_offset] = wr_mas->entry;

	if (wr_mas->end_piv == mas->last)
		offset_end++;
	if (offset_end <= mas->end) {
		dst_offset++;
		copy_size = mas->end - offset_end + 1;
		__builtin_memcpy(dst_slots + dst_offset, wr_mas->slots + offset_end, sizeof(void *) * copy_size);
		if (dst_offset < node_pivots) {
			if (copy_size > node_pivots - dst_offset)
				copy_size = node_pivots - dst_offset;
			__builtin_memcpy(dst_pivots + dst_offset, wr_mas->pivots + offset_end,
					 sizeof(unsigned long) * copy_size);
		}
		if (new_end < node_pivots)
			dst_pivots[new_end] = mas->max;
	}
	if (new_end < node_pivots)
		ma_set_meta(newnode, wr_mas->type, 0, new_end);

	if (in_rcu) {
		struct maple_enode *old_enode = mas->node;

		mas->node = mt_mk_node(newnode, wr_mas->type);
		mas_replace_node(mas, old_enode, mt_height(mas->tree));
	} else {
		__builtin_memcpy((void *)wr_mas->node, (void *)newnode, sizeof(struct maple_node));
	}
	trace_ma_write("mas_wr_node_store", mas, 0, wr_mas->entry);
	mas_update_gap(mas);
	mas->end = new_end;
}

static void mas_wr_bnode(struct ma_wr_state *wr_mas);
static void mas_wr_spanning_store(struct ma_wr_state *wr_mas);

static void mas_wr_store_entry(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char new_end;

	switch (mas->store_type) {
	case wr_exact_fit: {
		void *old = mt_slot(wr_mas->slots, mas->offset);

		mt_set_slot(wr_mas->slots, mas->offset, wr_mas->entry);
		if (!!wr_mas->entry ^ !!old)
			mas_update_gap(mas);
		break;
	}
	case wr_append:
		new_end = mas_wr_new_end(wr_mas);
		mas_wr_append(wr_mas, new_end);
		break;
	case wr_slot_store:
		mas_wr_slot_store(wr_mas);
		break;
	case wr_node_store:
		new_end = mas_wr_new_end(wr_mas);
		mas_wr_node_store(wr_mas, new_end);
		break;
	case wr_spanning_store:
		mas_wr_spanning_store(wr_mas);
		break;
	case wr_split_store:
	case wr_rebalance:
		mas_wr_bnode(wr_mas);
		break;
	case wr_new_root:
		mas_new_root(mas, wr_mas->entry);
		break;
	case wr_store_root:
		mas_store_root(mas, wr_mas->entry);
		break;
	case wr_invalid:
		BUG();
	}
}

void *mas_store(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write("mas_store", mas, 0, entry);
	if (mas->mas_flags & MA_STATE_PREALLOC) {
		mas_wr_prealloc_setup(&wr_mas);
		mas->store_type = mas_wr_store_type(&wr_mas);
		mas_wr_store_entry(&wr_mas);
		BUG_ON(mas_is_err(mas));
		return wr_mas.content;
	}
	mas_wr_preallocate(&wr_mas, entry);
	if (mas_is_err(mas))
		return nullptr;
	mas_wr_store_entry(&wr_mas);
	mas_destroy(mas);
	return wr_mas.content;
}

int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp)
{
	unsigned long index = mas->index, last = mas->last;
	MA_WR_STATE(wr_mas, mas, entry);
	int ret = 0;

retry:
	mas_wr_preallocate(&wr_mas, entry);
	if (unlikely(mas_nomem(mas, gfp))) {
		mas->index = index;
		mas->last = last;
		goto retry;
	}
	if (mas_is_err(mas)) {
		ret = (int)xa_err(mas->node);
		goto out;
	}
	mas_wr_store_entry(&wr_mas);
out:
	mas_destroy(mas);
	return ret;
}

void mas_store_prealloc(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	trace_ma_write("mas_store_prealloc", mas, 0, entry);
	mas_wr_prealloc_setup(&wr_mas);
	mas->store_type = mas_wr_store_type(&wr_mas);
	BUG_ON(mas_is_err(mas));
	mas_wr_store_entry(&wr_mas);
	BUG_ON(mas_is_err(mas));
	mas_destroy(mas);
}

int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp)
{
	MA_WR_STATE(wr_mas, mas, entry);
	unsigned long request;

	mas_wr_prealloc_setup(&wr_mas);
	mas->store_type = mas_wr_store_type(&wr_mas);
	request = mas_prealloc_calc(&wr_mas, entry);
	if (!request)
		goto set_flag;
	mas->mas_flags &= ~MA_STATE_PREALLOC;
	mas->node_request = request;
	mas_alloc_nodes(mas, gfp);
	if (likely(!mas_is_err(mas)))
		goto set_flag;
	mas_reset(mas);
	mas_destroy(mas);
	return -ENOMEM;
set_flag:
	mas->mas_flags |= MA_STATE_PREALLOC;
	return 0;
}

bool mas_nomem(struct ma_state *mas, gfp_t gfp)
{
	if (likely(!(mas_is_err(mas) && xa_err(mas->node) == -ENOMEM)))
		return false;
	if (gfpflags_allow_blocking(gfp) && !mt_external_lock(mas->tree)) {
		mtree_unlock(mas->tree);
		mas_alloc_nodes(mas, gfp);
		mtree_lock(mas->tree);
	} else {
		mas_alloc_nodes(mas, gfp);
	}
	if (!mas_allocated(mas))
		return false;
	mas->status = ma_start;
	mas->node = nullptr;
	return true;
}

void *mas_erase(struct ma_state *mas)
{
	unsigned long index = mas->index;
	MA_WR_STATE(wr_mas, mas, nullptr);
	void *entry;

	mas_reset(mas);
write_retry:
	do {
		entry = mas_state_walk(mas);
	} while (mas_is_start(mas));
	/* After a retry the reservation is still held: release it too. */
	if (!entry)
		goto out;

	/* Walk again so that a spanning NULL write is detected from the root. */
	mas_reset(mas);
	mas_wr_preallocate(&wr_mas, nullptr);
	if (mas_nomem(mas, GFP_KERNEL)) {
		mas->index = mas->last = index;
		goto write_retry;
	}
	if (mas_is_err(mas))
		goto out;
	mas_wr_store_entry(&wr_mas);
out:
	mas_destroy(mas);
	return entry;
}

/* Stores entry over [index, last] only if that range is empty; -EEXIST otherwise. */
static int mas_insert(struct ma_state *mas, void *entry)
{
	MA_WR_STATE(wr_mas, mas, entry);

	wr_mas.content = mas_start(mas);
	if (wr_mas.content)
		goto exists;
	mas_wr_preallocate(&wr_mas, entry);
	if (mas_is_err(mas))
		return (int)xa_err(mas->node);
	/* A spanning write always overwrites something. */
	if (mas->store_type == wr_spanning_store)
		goto exists;
	/*
	 * Only a tree without nodes needs no range check. A write over every
	 * index in a single leaf is a new root, but the leaf may hold entries.
	 */
	if (mas->store_type != wr_store_root) {
		if (wr_mas.content || wr_mas.r_max < mas->last)
			goto exists;
	}
	mas_wr_store_entry(&wr_mas);
	return 0;
exists:
	mas_set_err(mas, -EEXIST);
	return -EEXIST;
}

int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(mas, mt, index, last);
	int ret;

	trace_ma_write("mtree_store_range", &mas, 0, entry);
	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (index > last)
		return -EINVAL;
	mtree_lock(mt);
	ret = mas_store_gfp(&mas, entry, gfp);
	mtree_unlock(mt);
	return ret;
}

int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_store_range(mt, index, index, entry, gfp);
}

int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp)
{
	MA_STATE(ms, mt, first, last);
	int ret = 0;

	if (WARN_ON_ONCE(xa_is_advanced(entry)))
		return -EINVAL;
	if (first > last)
		return -EINVAL;
	mtree_lock(mt);
retry:
	mas_insert(&ms, entry);
	if (mas_nomem(&ms, gfp))
		goto retry;
	mtree_unlock(mt);
	if (mas_is_err(&ms))
		ret = (int)xa_err(ms.node);
	mas_destroy(&ms);
	return ret;
}

int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp)
{
	return mtree_insert_range(mt, index, index, entry, gfp);
}

void *mtree_erase(struct maple_tree *mt, unsigned long index)
{
	MA_STATE(mas, mt, index, index);
	void *entry;

	trace_ma_op("mtree_erase", &mas);
	mtree_lock(mt);
	entry = mas_erase(&mas);
	mtree_unlock(mt);
	return entry;
}

/* ---- big node, split, rebalance, spanning store ---- */

/* Copies slots mas_start..mas_end of the cursor's node to the big node at mab_start. */
static void mas_mab_cp(struct ma_state *mas, unsigned char mas_start, unsigned char mas_end,
		       struct maple_big_node *b_node, unsigned char mab_start)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	void **slots = ma_slots(node, type);
	unsigned char end = ma_data_end(node, type, pivots, mas->max);
	unsigned char i, j = mab_start;

	for (i = mas_start; i <= mas_end; i++, j++) {
		BUG_ON(j >= MAPLE_BIG_NODE_SLOTS - 1);
		b_node->slot[j] = (struct maple_enode *)slots[i];
		b_node->pivot[j] = mas_safe_pivot(mas, pivots, i, end);
		if (gaps) {
			BUG_ON(j >= MAPLE_BIG_NODE_GAPS);
			b_node->gap[j] = gaps[i];
		}
	}
	b_node->b_end = j;
}

/* Moves the big node's entries up by shift to make room in front. */
static void mab_shift_right(struct maple_big_node *b_node, unsigned char shift)
{
	unsigned char count = b_node->b_end;

	BUG_ON(count + shift > MAPLE_BIG_NODE_SLOTS - 1);
	__builtin_memmove(b_node->pivot + shift, b_node->pivot, sizeof(unsigned long) * count);
	if (b_node->type == maple_arange_64) {
		unsigned long slots_tmp[MAPLE_BIG_NODE_GAPS];

		BUG_ON(count + shift > MAPLE_BIG_NODE_GAPS);
		__builtin_memcpy(slots_tmp, b_node->slot, sizeof(void *) * count);
		__builtin_memmove(b_node->gap + shift, b_node->gap, sizeof(unsigned long) * count);
		__builtin_memcpy(b_node->slot + shift, slots_tmp, sizeof(void *) * count);
	} else {
		__builtin_memmove(b_node->slot + shift, b_node->slot, sizeof(void *) * count);
	}
}

/* Writes big-node entries mab_start..mab_end into the cursor's (new) node. */
static void mab_mas_cp(struct maple_big_node *b_node, unsigned char mab_start, unsigned char mab_end,
		       struct ma_state *mas, bool new_max)
{
	struct maple_node *node = mas_mn(mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned long *pivots = ma_pivots(node, type);
	void **slots = ma_slots(node, type);
	unsigned char end = mab_end - mab_start;
	unsigned char i;

	for (i = 0; i <= end; i++) {
		slots[i] = b_node->slot[mab_start + i];
		if (i < mt_pivots[type])
			pivots[i] = b_node->pivot[mab_start + i];
	}
	if (new_max)
		mas->max = b_node->pivot[mab_end];
	if (type == maple_arange_64) {
		unsigned long *gaps = ma_gaps(node, type), max_gap = 0;
		unsigned char offset = 0;

		for (i = 0; i <= end; i++) {
			gaps[i] = b_node->gap[mab_start + i];
			if (gaps[i] && gaps[i] >= max_gap) {
				max_gap = gaps[i];
				offset = i;
			}
		}
		ma_set_meta(node, type, offset, end);
	} else if (end < mt_slots[type] - 1) {
		ma_set_meta(node, type, 0, end);
	}
}

/* Moves a split point off a NULL entry: no node but the last may end on one. */
static unsigned char mab_no_null_split(struct maple_big_node *b_node, unsigned char split, unsigned char slot_count)
{
	unsigned char b_end = b_node->b_end - 1;

	if (!b_node->slot[split]) {
		if (split < slot_count - 1 && b_end - split > mt_min_slots[b_node->type])
			split++;
		else
			split--;
	}
	return split;
}

/* Chooses how the big node is cut: returns the node count (1-3) and the split points. */
static int mab_calc_split(struct maple_big_node *b_node, unsigned char *split, unsigned char *mid_split)
{
	unsigned char b_end = b_node->b_end - 1;
	unsigned char slot_count = mt_slots[b_node->type];
	unsigned char s = b_end / 2;

	if (b_end < slot_count)
		return 1;
	if (b_end >= 2 * slot_count || (!b_node->slot[s] && b_end >= 2 * slot_count - 1)) {
		s = b_end / 3;
		*split = mab_no_null_split(b_node, s, slot_count);
		*mid_split = mab_no_null_split(b_node, s * 2, slot_count);
		return 3;
	}
	*split = mab_no_null_split(b_node, s, slot_count);
	return 2;
}

/* Builds one new node from big-node entries start..end and adopts new children. */
static struct maple_enode *mas_mab_new_node(struct ma_state *mas, struct maple_big_node *b_node,
					    unsigned char start, unsigned char end, unsigned long min,
					    unsigned long max, unsigned long *gap)
{
	struct maple_node *node = mas_pop_node(mas);
	enum maple_type type = b_node->type;
	struct ma_state tmp = *mas;

	tmp.node = mt_mk_node(node, type);
	tmp.min = min;
	tmp.max = max;
	mab_mas_cp(b_node, start, end, &tmp, false);
	if (!ma_is_leaf(type)) {
		void **slots = ma_slots(node, type);

		/* Children built on the level below are not in the tree yet. */
		for (unsigned char i = 0; i <= end - start; i++) {
			struct maple_enode *child = (struct maple_enode *)slots[i];

			if (!mte_to_node(child)->parent)
				mte_set_parent(child, tmp.node, i);
		}
	}
	*gap = mt_is_alloc(mas->tree) ? mas_max_gap(&tmp) : 0;
	return tmp.node;
}

static void mat_add(struct ma_topiary *mat, struct maple_enode *dead_enode)
{
	struct maple_topiary *t = (struct maple_topiary *)mte_to_node(dead_enode);

	mte_set_node_dead(dead_enode);
	t->next = nullptr;
	if (!mat->head) {
		mat->head = mat->tail = dead_enode;
		return;
	}
	((struct maple_topiary *)mte_to_node(mat->tail))->next = dead_enode;
	mat->tail = dead_enode;
}

static void mas_mat_destroy(struct ma_state *mas, struct ma_topiary *mat)
{
	struct maple_enode *enode = mat->head;

	while (enode) {
		struct maple_enode *next = ((struct maple_topiary *)mte_to_node(enode))->next;

		mte_destroy_walk(enode, mas->tree);
		enode = next;
	}
	mat->head = mat->tail = nullptr;
}

/*
 * Retires a replaced node: children no longer naming it as parent were
 * adopted by new nodes; whole subtrees inside the written range go to the
 * topiary list, replaced boundary nodes are retired the same way.
 */
static void mas_retire_old(struct ma_state *mas, struct maple_enode *enode, unsigned long min, unsigned long max,
			   unsigned long w_index, unsigned long w_last, struct ma_topiary *destroy)
{
	struct maple_node *node = mte_to_node(enode);
	enum maple_type type = mte_node_type(enode);

	if (!ma_is_leaf(type)) {
		unsigned long *pivots = ma_pivots(node, type);
		void **slots = ma_slots(node, type);
		unsigned char end = ma_data_end(node, type, pivots, max);

		for (unsigned char i = 0; i <= end; i++) {
			struct maple_enode *child = (struct maple_enode *)slots[i];
			unsigned long cmin = i ? pivots[i - 1] + 1 : min;
			unsigned long cmax = (i < end && i < mt_pivots[type]) ? pivots[i] : max;

			if (mte_parent(child) != node)
				continue;
			if (cmin >= w_index && cmax <= w_last)
				mat_add(destroy, child);
			else
				mas_retire_old(mas, child, cmin, cmax, w_index, w_last, destroy);
		}
	}
	mte_set_node_dead(enode);
	ma_free_rcu(node);
}

struct maple_rebuild_result {
	struct maple_enode *old_top;
	unsigned long old_min, old_max;
	struct maple_enode *new_top;
	bool new_root;
	unsigned char height;
	struct maple_enode *created[3 * MAPLE_HEIGHT_MAX + 4];
	unsigned long created_max[3 * MAPLE_HEIGHT_MAX + 4];
	unsigned char n_created;
};

/* Installs the new subtree in one store and retires what it replaced. */
static void mas_topiary_replace(struct ma_state *mas, struct maple_rebuild_result *res, unsigned long w_index,
				unsigned long w_last)
{
	struct ma_topiary destroy = { nullptr, nullptr, mas->tree };
	struct maple_node *new_node = mte_to_node(res->new_top);

	/* Put the new subtree in place. */
	if (res->new_root) {
		new_node->parent = mas_tree_parent(mas);
		rcu_assign_pointer(mas->tree->ma_root, mte_mk_root(res->new_top));
		mas_set_height(mas, res->height);
	} else {
		struct maple_node *parent = mte_parent(res->old_top);
		unsigned char slot = mte_parent_slot(res->old_top);

		mt_set_slot(ma_slots(parent, mt_internal_type(mas->tree)), slot, res->new_top);
	}
	mte_set_node_dead(res->old_top);

	/* Adopt: every child of a new node names it as parent. */
	for (unsigned char n = 0; n < res->n_created; n++) {
		struct maple_enode *enode = res->created[n];
		struct maple_node *node = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		unsigned char end;

		if (ma_is_leaf(type))
			continue;
		end = ma_data_end(node, type, ma_pivots(node, type), res->created_max[n]);
		for (unsigned char i = 0; i <= end; i++)
			mte_set_parent((struct maple_enode *)ma_slots(node, type)[i], enode, i);
	}

	/* Discard the replaced nodes. */
	mas_retire_old(mas, res->old_top, res->old_min, res->old_max, w_index, w_last, &destroy);
	mas_mat_destroy(mas, &destroy);

	/* The new top's gap is propagated upwards. */
	if (!res->new_root) {
		struct ma_state tmp = *mas;

		tmp.node = res->new_top;
		tmp.min = res->old_min;
		tmp.max = res->old_max;
		mas_update_gap(&tmp);
	}
}

/* Pulls the nearest neighbour at the boundary nodes' level into the big node. */
static bool mast_spanning_rebalance(struct maple_subtree_state *mast)
{
	struct ma_state r_tmp = *mast->orig_r, l_tmp = *mast->orig_l;
	struct maple_big_node *bn = mast->bn;
	unsigned char depth = 0;

	while (!mte_is_root(r_tmp.node) && !mte_is_root(l_tmp.node)) {
		mas_ascend(&r_tmp);
		mas_ascend(&l_tmp);
		depth++;
		if (r_tmp.offset < mas_data_end(&r_tmp)) {
			r_tmp.offset++;
			mas_descend(&r_tmp);
			while (--depth) {
				r_tmp.offset = 0;
				mas_descend(&r_tmp);
			}
			r_tmp.end = mas_data_end(&r_tmp);
			mas_mab_cp(&r_tmp, 0, r_tmp.end, bn, bn->b_end);
			*mast->orig_r = r_tmp;
			return true;
		}
		if (l_tmp.offset) {
			unsigned char l_end, count = bn->b_end;

			l_tmp.offset--;
			mas_descend(&l_tmp);
			while (--depth) {
				l_tmp.offset = mas_data_end(&l_tmp);
				mas_descend(&l_tmp);
			}
			l_end = mas_data_end(&l_tmp);
			mab_shift_right(bn, l_end + 1);
			mas_mab_cp(&l_tmp, 0, l_end, bn, 0);
			bn->b_end = count + l_end + 1;
			*mast->orig_l = l_tmp;
			return true;
		}
	}
	return false;
}

/* Splitting a node: first try to push data into a sibling with room. */
static bool mas_push_data(struct maple_subtree_state *mast, unsigned char *split)
{
	struct maple_big_node *bn = mast->bn;
	struct ma_state *cur = mast->orig_l;
	struct ma_state parent = *cur, sib;
	unsigned char slot_count = mt_slots[bn->type];
	unsigned char b_end = bn->b_end - 1, p_end, sib_end;
	int limit = 2 * slot_count - 2;

	if (ma_is_leaf(bn->type))
		limit--;
	if (cur->max == ULONG_MAX)
		limit--;
	if (mas_ascend(&parent))
		return false;
	p_end = mas_data_end(&parent);

	if (parent.offset) {
		sib = parent;
		sib.offset--;
		mas_descend(&sib);
		sib_end = mas_data_end(&sib);
		if (b_end + sib_end < limit) {
			unsigned char count = bn->b_end;

			mab_shift_right(bn, sib_end + 1);
			mas_mab_cp(&sib, 0, sib_end, bn, 0);
			bn->b_end = count + sib_end + 1;
			*split = mab_no_null_split(bn, slot_count - 2, slot_count);
			*mast->orig_l = sib;
			return true;
		}
	}
	if (parent.offset < p_end) {
		sib = parent;
		sib.offset++;
		mas_descend(&sib);
		sib_end = mas_data_end(&sib);
		if (b_end + sib_end < limit) {
			unsigned char t = b_end + sib_end;

			mas_mab_cp(&sib, 0, sib_end, bn, bn->b_end);
			*split = mab_no_null_split(bn, t - (slot_count - 2), slot_count);
			*mast->orig_r = sib;
			return true;
		}
	}
	return false;
}

/* Fills the big node of the next level up around the new nodes. */
static void mast_fill_bnode(struct maple_subtree_state *mast, struct maple_enode **parts, unsigned long *part_max,
			    unsigned long *part_gap, int n, enum maple_type type)
{
	struct maple_big_node *bn = mast->bn;
	struct ma_state *l = mast->orig_l, *r = mast->orig_r;
	unsigned char b = 0, r_end;

	__builtin_memset((void *)bn, 0, sizeof(*bn));
	bn->type = type;
	if (l->offset) {
		mas_mab_cp(l, 0, l->offset - 1, bn, 0);
		b = bn->b_end;
	}
	for (int i = 0; i < n; i++, b++) {
		bn->slot[b] = parts[i];
		bn->pivot[b] = part_max[i];
		if (type == maple_arange_64)
			bn->gap[b] = part_gap[i];
	}
	bn->b_end = b;
	r_end = mas_data_end(r);
	if (r->offset < r_end)
		mas_mab_cp(r, r->offset + 1, r_end, bn, b);
}

/* Advances to the next sibling of the cursor's node under the same parent. */
static bool mas_next_sibling(struct ma_state *mas)
{
	struct ma_state parent = *mas;

	if (mte_is_root(mas->node))
		return false;
	mas_ascend(&parent);
	if (parent.offset == mas_data_end(&parent))
		return false;
	parent.offset++;
	mas_descend(&parent);
	*mas = parent;
	return true;
}

/*
 * Rebuilds the levels from the boundary nodes upwards: the big node holds
 * the new contents of every node between orig_l and orig_r; it is cut into
 * new nodes, which replace the boundary nodes in the next level's big node,
 * until one node can take the place of an old one (or becomes the root).
 */
static void mas_spanning_rebalance(struct ma_state *mas, struct maple_subtree_state *mast, bool split)
{
	struct maple_big_node *bn = mast->bn;
	struct ma_state *l = mast->orig_l, *r = mast->orig_r;
	struct maple_rebuild_result res;
	unsigned long w_index = mas->index, w_last = mas->last;
	bool above_root = false;
	unsigned char height = 1;

	res.n_created = 0;
	res.new_root = false;
	for (int guard = 0;; guard++) {
		struct maple_enode *parts[3];
		unsigned long part_max[3], part_gap[3] = { 0, 0, 0 };
		unsigned char split1 = 0, split2 = 0, starts[3], ends[3];
		bool whole, pushed = false;
		int n;

		BUG_ON(guard > MAPLE_HEIGHT_MAX + 1);
		if (above_root) {
			/* A new root over the nodes that replace the old root. */
			res.new_top = mas_mab_new_node(mas, bn, 0, bn->b_end - 1, 0, ULONG_MAX, &part_gap[0]);
			res.created_max[res.n_created] = ULONG_MAX;
			res.created[res.n_created++] = res.new_top;
			res.new_root = true;
			break;
		}
		/*
		 * A split only ever adds data: the first level that fits ends it.
		 * Otherwise a level at or below its minimum takes in a neighbour.
		 */
		whole = l->min == 0 && r->max == ULONG_MAX;
		if (!split && !whole && bn->b_end <= mt_min_slots[bn->type])
			mast_spanning_rebalance(mast);
		whole = l->min == 0 && r->max == ULONG_MAX;

		if (l->node == r->node && bn->b_end <= mt_slots[bn->type] &&
		    (split || whole || bn->b_end > mt_min_slots[bn->type])) {
			/* One node takes the place of the old one. */
			struct maple_node *old = mas_mn(l);

			res.old_top = l->node;
			res.old_min = l->min;
			res.old_max = l->max;
			res.new_root = ma_is_root(old);
			res.new_top = mas_mab_new_node(mas, bn, 0, bn->b_end - 1, l->min, r->max, &part_gap[0]);
			if (!res.new_root)
				mte_to_node(res.new_top)->parent = old->parent;
			res.created_max[res.n_created] = r->max;
			res.created[res.n_created++] = res.new_top;
			break;
		}

		if (split && l->node == r->node && bn->b_end > mt_slots[bn->type] && !mte_is_root(l->node))
			pushed = mas_push_data(mast, &split1);
		if (pushed)
			n = 2;
		else
			n = mab_calc_split(bn, &split1, &split2);

		starts[0] = 0;
		if (n == 1) {
			ends[0] = bn->b_end - 1;
		} else if (n == 2) {
			ends[0] = split1;
			starts[1] = split1 + 1;
			ends[1] = bn->b_end - 1;
		} else {
			ends[0] = split1;
			starts[1] = split1 + 1;
			ends[1] = split2;
			starts[2] = split2 + 1;
			ends[2] = bn->b_end - 1;
		}
		for (int i = 0; i < n; i++) {
			unsigned long pmin = starts[i] ? bn->pivot[starts[i] - 1] + 1 : l->min;

			part_max[i] = ends[i] == bn->b_end - 1 ? r->max : bn->pivot[ends[i]];
			parts[i] = mas_mab_new_node(mas, bn, starts[i], ends[i], pmin, part_max[i], &part_gap[i]);
			res.created_max[res.n_created] = part_max[i];
			res.created[res.n_created++] = parts[i];
		}

		if (n == 1 && whole) {
			/* The whole level fits in one node: it is the new root. */
			res.old_top = mte_safe_root(mas_root(mas));
			res.old_min = 0;
			res.old_max = ULONG_MAX;
			res.new_top = parts[0];
			res.new_root = true;
			break;
		}
		if (mte_is_root(l->node)) {
			res.old_top = l->node;
			res.old_min = 0;
			res.old_max = ULONG_MAX;
			__builtin_memset((void *)bn, 0, sizeof(*bn));
			bn->type = mt_internal_type(mas->tree);
			for (int i = 0; i < n; i++) {
				bn->slot[i] = parts[i];
				bn->pivot[i] = part_max[i];
				if (bn->type == maple_arange_64)
					bn->gap[i] = part_gap[i];
			}
			bn->b_end = n;
			above_root = true;
			height++;
			continue;
		}
		mas_ascend(l);
		mas_ascend(r);
		height++;
		mast_fill_bnode(mast, parts, part_max, part_gap, n, mt_internal_type(mas->tree));
	}
	res.height = height;
	mas_topiary_replace(mas, &res, w_index, w_last);

	/* Walk the cursor back to the written range. */
	mas->status = ma_start;
	mas->node = nullptr;
	mas->index = w_index;
	mas->last = w_index;
	do {
		mas_state_walk(mas);
	} while (mas_is_start(mas));
}

static void mas_subtree_init(struct maple_subtree_state *mast, struct ma_state *l, struct ma_state *r,
			     struct maple_big_node *bn)
{
	mast->orig_l = l;
	mast->orig_r = r;
	mast->l = mast->m = mast->r = nullptr;
	mast->free = mast->destroy = nullptr;
	mast->bn = bn;
}

static void mas_split(struct ma_state *mas, struct maple_big_node *b_node)
{
	struct maple_subtree_state mast;
	struct ma_state l_mas = *mas, r_mas = *mas;

	trace_ma_op("mas_split", mas);
	mas_subtree_init(&mast, &l_mas, &r_mas, b_node);
	mas_spanning_rebalance(mas, &mast, true);
}

static void mas_rebalance(struct ma_state *mas, struct maple_big_node *b_node)
{
	struct maple_subtree_state mast;
	struct ma_state l_mas = *mas, r_mas = *mas;

	trace_ma_op("mas_rebalance", mas);
	mas_subtree_init(&mast, &l_mas, &r_mas, b_node);
	/* Combine with the right sibling under the same parent, else the left one. */
	if (mas_next_sibling(&r_mas)) {
		mas_mab_cp(&r_mas, 0, mas_data_end(&r_mas), b_node, b_node->b_end);
	} else {
		struct ma_state parent = l_mas;

		mas_ascend(&parent);
		if (parent.offset) {
			unsigned char l_end, count = b_node->b_end;

			parent.offset--;
			mas_descend(&parent);
			l_end = mas_data_end(&parent);
			mab_shift_right(b_node, l_end + 1);
			mas_mab_cp(&parent, 0, l_end, b_node, 0);
			b_node->b_end = count + l_end + 1;
			l_mas = parent;
		}
	}
	mas_spanning_rebalance(mas, &mast, false);
}

/* Leaf contents with the write applied, as a big node. */
static void mas_store_b_node(struct ma_wr_state *wr_mas, struct maple_big_node *b_node, unsigned char offset_end)
{
	struct ma_state *mas = wr_mas->mas;
	unsigned char slot = mas->offset, b_end = 0;
	unsigned long piv;

	if (slot) {
		mas_mab_cp(mas, 0, slot - 1, b_node, 0);
		b_end = b_node->b_end;
	}
	if (wr_mas->r_min < mas->index) {
		b_node->slot[b_end] = (struct maple_enode *)wr_mas->content;
		b_node->pivot[b_end++] = mas->index - 1;
	}
	b_node->slot[b_end] = (struct maple_enode *)wr_mas->entry;
	b_node->pivot[b_end] = mas->last;
	mas->offset = b_end;
	if (mas->last >= mas->max)
		goto done;

	/* What remains of the range holding last. */
	piv = mas_safe_pivot(mas, wr_mas->pivots, offset_end, mas->end);
	if (piv > mas->last) {
		void *content = offset_end != slot ? mt_slot(wr_mas->slots, offset_end) : wr_mas->content;

		b_node->slot[++b_end] = (struct maple_enode *)content;
		b_node->pivot[b_end] = piv;
	}
	offset_end++;
	if (offset_end <= mas->end) {
		mas_mab_cp(mas, offset_end, mas->end, b_node, b_end + 1);
		b_end = b_node->b_end - 1;
	}
done:
	b_node->b_end = b_end + 1;
}

static void mas_wr_bnode(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	struct maple_big_node b_node;

	trace_ma_write("mas_wr_bnode", mas, 0, wr_mas->entry);
	__builtin_memset((void *)&b_node, 0, sizeof(b_node));
	b_node.type = wr_mas->type;
	mas_store_b_node(wr_mas, &b_node, wr_mas->offset_end);
	if (mas->store_type == wr_rebalance)
		mas_rebalance(mas, &b_node);
	else
		mas_split(mas, &b_node);
}

static void mas_extend_spanning_null(struct ma_wr_state *l_wr_mas, struct ma_wr_state *r_wr_mas)
{
	struct ma_state *r_mas = r_wr_mas->mas;
	struct ma_state *l_mas = l_wr_mas->mas;
	unsigned char l_slot = l_mas->offset;

	if (!l_wr_mas->content)
		l_mas->index = l_wr_mas->r_min;
	if (l_mas->index == l_wr_mas->r_min && l_slot && !mt_slot(l_wr_mas->slots, l_slot - 1)) {
		if (l_slot > 1)
			l_mas->index = l_wr_mas->pivots[l_slot - 2] + 1;
		else
			l_mas->index = l_mas->min;
		l_mas->offset = l_slot - 1;
		l_wr_mas->r_min = l_mas->index;
	}
	if (!r_wr_mas->content) {
		if (r_mas->last < r_wr_mas->r_max)
			r_mas->last = r_wr_mas->r_max;
		r_mas->offset++;
	}
}

static void mas_wr_spanning_store(struct ma_wr_state *wr_mas)
{
	struct ma_state *mas = wr_mas->mas;
	struct maple_subtree_state mast;
	struct maple_big_node b_node;
	struct ma_state l_mas = *mas, r_mas = *mas;
	MA_WR_STATE(l_wr_mas, &l_mas, wr_mas->entry);
	MA_WR_STATE(r_wr_mas, &r_mas, wr_mas->entry);

	trace_ma_op("mas_wr_spanning_store", mas);
	if (unlikely(!mas->index && mas->last == ULONG_MAX)) {
		mas_new_root(mas, wr_mas->entry);
		return;
	}

	/* The right boundary leaf holds last + 1. */
	r_mas.last = mas->last < ULONG_MAX ? mas->last + 1 : mas->last;
	r_mas.index = r_mas.last;
	mas_reset(&r_mas);
	mas_start(&r_mas);
	mas_wr_walk_index(&r_wr_mas);
	r_mas.last = r_mas.index = mas->last;

	/* The left boundary leaf holds index. */
	mas_wr_walk_index(&l_wr_mas);

	if (!wr_mas->entry) {
		mas_extend_spanning_null(&l_wr_mas, &r_wr_mas);
		mas->index = l_mas.index;
		mas->last = r_mas.last;
	}
	if (unlikely(!mas->index && mas->last == ULONG_MAX)) {
		mas_new_root(mas, wr_mas->entry);
		return;
	}

	__builtin_memset((void *)&b_node, 0, sizeof(b_node));
	b_node.type = maple_leaf_64;
	l_mas.index = mas->index;
	l_mas.last = mas->last;
	mas_store_b_node(&l_wr_mas, &b_node, l_mas.end);
	if (r_mas.max > r_mas.last && r_mas.offset <= r_mas.end)
		mas_mab_cp(&r_mas, r_mas.offset, r_mas.end, &b_node, b_node.b_end);

	mas_subtree_init(&mast, &l_mas, &r_mas, &b_node);
	mas_spanning_rebalance(mas, &mast, false);
}

/* ---- gap search and range allocation ---- */

/* Moves to the next slot of an ancestor once the current node is exhausted. */
static bool mas_skip_node(struct ma_state *mas)
{
	if (mas_is_err(mas))
		return false;
	while (mas->offset >= mas_data_end(mas)) {
		if (mte_is_root(mas->node)) {
			mas_set_err(mas, -EBUSY);
			return false;
		}
		mas_ascend(mas);
	}
	mas->offset++;
	return true;
}

enum { AWALK_FOUND, AWALK_DESCENDED, AWALK_EXHAUSTED, AWALK_BUSY };

/* One step of the forward search at the cursor's node. */
static int mas_anode_descend(struct ma_state *mas, unsigned long size)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	void **slots = ma_slots(node, type);
	unsigned char offset = mas->offset;
	unsigned char data_end = ma_data_end(node, type, pivots, mas->max);
	unsigned long pivot, min = mas_safe_min(mas, pivots, offset), gap;

	for (; offset <= data_end; offset++) {
		pivot = mas_safe_pivot(mas, pivots, offset, data_end);
		if (mas->index > pivot)
			goto next_slot;
		if (gaps)
			gap = gaps[offset];
		else if (!slots[offset])
			gap = ::min(pivot, mas->last) - ::max(mas->index, min) + 1;
		else
			goto next_slot;
		if (gap >= size) {
			if (ma_is_leaf(type)) {
				mas->offset = offset;
				return AWALK_FOUND;
			}
			mas->node = (struct maple_enode *)slots[offset];
			mas->min = min;
			mas->max = pivot;
			mas->offset = 0;
			mas->depth++;
			return AWALK_DESCENDED;
		}
next_slot:
		min = pivot + 1;
		if (mas->last <= pivot) {
			mas_set_err(mas, -EBUSY);
			return AWALK_BUSY;
		}
	}
	mas->offset = data_end;
	return AWALK_EXHAUSTED;
}

/* Tree without nodes: the root entry (if any) occupies index 0. */
static int mas_sparse_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size, bool fwd)
{
	if (!mas_is_none(mas) && min == 0) {
		min++;
		if (min > max || max - min + 1 < size)
			return -EBUSY;
	}
	if (fwd) {
		mas->index = min;
		mas->last = min + size - 1;
	} else {
		mas->last = max;
		mas->index = max - size + 1;
	}
	return 0;
}

int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	unsigned long *pivots;
	enum maple_type type;

	if (min > max || size == 0 || max - min < size - 1)
		return -EINVAL;
	if (mas_is_err(mas))
		return -EBUSY;
	if (mas_is_start(mas))
		mas_start(mas);
	else if (mas->offset >= 2)
		mas->offset -= 2;
	else if (!mas_skip_node(mas))
		return -EBUSY;

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return mas_sparse_area(mas, min, max, size, true);

	/* The run must start within [min, max]. */
	mas->index = min;
	mas->last = max;
	for (;;) {
		int ret = mas_anode_descend(mas, size);

		if (ret == AWALK_FOUND || ret == AWALK_BUSY)
			break;
		if (ret == AWALK_EXHAUSTED && !mas_skip_node(mas))
			break;
	}
	if (mas_is_err(mas))
		return (int)xa_err(mas->node);

	type = mte_node_type(mas->node);
	pivots = ma_pivots(mas_mn(mas), type);
	min = mas_safe_min(mas, pivots, mas->offset);
	if (mas->index < min)
		mas->index = min;
	mas->last = mas->index + size - 1;
	mas->end = ma_data_end(mas_mn(mas), type, pivots, mas->max);
	return 0;
}

/* Steps back to the previous slot of an ancestor once a node is exhausted. */
static bool mas_rewind_node(struct ma_state *mas)
{
	while (!mas->offset) {
		if (mte_is_root(mas->node))
			return false;
		mas_ascend(mas);
	}
	mas->offset--;
	return true;
}

/* One step of the reverse search at the cursor's node. */
static int mas_rev_awalk(struct ma_state *mas, unsigned long size, unsigned long *gap_min, unsigned long *gap_max)
{
	enum maple_type type = mte_node_type(mas->node);
	struct maple_node *node = mas_mn(mas);
	unsigned long *pivots = ma_pivots(node, type);
	unsigned long *gaps = ma_gaps(node, type);
	void **slots = ma_slots(node, type);
	unsigned char data_end = ma_data_end(node, type, pivots, mas->max);
	unsigned char offset = mas->offset;
	unsigned long min, max, gap;

	if (offset > data_end)
		offset = data_end;
	min = mas_safe_min(mas, pivots, offset);
	max = mas_safe_pivot(mas, pivots, offset, data_end);
	/* Skip slots that start above the window. */
	while (offset && min > mas->last) {
		offset--;
		max = min - 1;
		min = mas_safe_min(mas, pivots, offset);
	}
	for (;;) {
		if (mas->index > max)
			goto busy;
		if (gaps)
			gap = gaps[offset];
		else if (!slots[offset])
			gap = max - min + 1;
		else
			gap = 0;
		if (gap) {
			if (gap >= size && size <= mas->last - min + 1)
				goto found;
			if (!gaps) {
				/* The slot below a NULL one is never NULL. */
				if (offset < 2)
					goto exhausted;
				offset -= 2;
				max = mas_safe_min(mas, pivots, offset + 1) - 1;
				min = mas_safe_min(mas, pivots, offset);
				continue;
			}
		}
		if (!offset)
			goto exhausted;
		offset--;
		max = min - 1;
		min = mas_safe_min(mas, pivots, offset);
	}

found:
	if (size - 1 > max - mas->index)
		goto busy;
	if (ma_is_leaf(type)) {
		mas->offset = offset;
		*gap_min = min;
		*gap_max = min + gap - 1;
		return AWALK_FOUND;
	}
	mas->node = (struct maple_enode *)slots[offset];
	mas->min = min;
	mas->max = max;
	mas->depth++;
	mas->offset = mas_data_end(mas);
	return AWALK_DESCENDED;

exhausted:
	mas->offset = 0;
	return AWALK_EXHAUSTED;
busy:
	mas_set_err(mas, -EBUSY);
	return AWALK_BUSY;
}

int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size)
{
	unsigned long gap_min = 0, gap_max = 0;

	if (min > max || size == 0 || max - min < size - 1)
		return -EINVAL;
	if (mas_is_err(mas))
		return -EBUSY;
	if (mas_is_start(mas))
		mas_start(mas);
	else if (mas->offset < 2 && !mas_rewind_node(mas))
		return -EBUSY;

	if (mas_is_none(mas) || mas_is_ptr(mas))
		return mas_sparse_area(mas, min, max, size, false);
	if (mas->offset >= 2)
		mas->offset -= 2;
	else
		mas->offset = mas_data_end(mas);

	mas->index = min;
	mas->last = max;
	for (;;) {
		int ret = mas_rev_awalk(mas, size, &gap_min, &gap_max);

		if (ret == AWALK_FOUND || ret == AWALK_BUSY)
			break;
		if (ret == AWALK_EXHAUSTED && !mas_rewind_node(mas)) {
			mas_set_err(mas, -EBUSY);
			break;
		}
	}
	if (mas_is_err(mas))
		return (int)xa_err(mas->node);
	if (unlikely(mas->offset == MAPLE_NODE_SLOTS))
		return -EBUSY;
	mas->last = ::min(gap_max, max);
	mas->index = mas->last - size + 1;
	mas->end = mas_data_end(mas);
	return 0;
}

static int mtree_alloc_fit(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
			   unsigned long min, unsigned long max, gfp_t gfp, bool rev)
{
	MA_STATE(mas, mt, 0, 0);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	mtree_lock(mt);
retry:
	ret = rev ? mas_empty_area_rev(&mas, min, max, size) : mas_empty_area(&mas, min, max, size);
	if (ret)
		goto unlock;
	mas_insert(&mas, entry);
	/* The lock may have been dropped: the run may be gone, search again. */
	if (mas_nomem(&mas, gfp))
		goto retry;
	if (mas_is_err(&mas))
		ret = (int)xa_err(mas.node);
	else
		*startp = mas.index;
unlock:
	mtree_unlock(mt);
	mas_destroy(&mas);
	return ret;
}

int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		      unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_fit(mt, startp, entry, size, min, max, gfp, false);
}

int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp)
{
	return mtree_alloc_fit(mt, startp, entry, size, min, max, gfp, true);
}

int mas_alloc_cyclic(struct ma_state *mas, unsigned long *startp, void *entry, unsigned long range_lo,
		     unsigned long range_hi, unsigned long *next, gfp_t gfp)
{
	unsigned long min;
	int ret;

retry:
	ret = 0;
	min = ::max(range_lo, *next);
	mas_reset(mas);
	ret = mas_empty_area(mas, min, range_hi, 1);
	if (ret) {
		if (min <= range_lo)
			goto out;
		mas_reset(mas);
		ret = mas_empty_area(mas, range_lo, range_hi, 1);
		if (ret)
			goto out;
		ret = 1;
	}
	mas_insert(mas, entry);
	if (mas_nomem(mas, gfp))
		goto retry;
	if (mas_is_err(mas)) {
		ret = (int)xa_err(mas->node);
		goto out;
	}
	if (mas->tree->ma_flags & MT_FLAGS_ALLOC_WRAPPED) {
		if (ret == 0)
			mas->tree->ma_flags &= ~MT_FLAGS_ALLOC_WRAPPED;
		ret = 1;
	}
	*startp = mas->index;
	*next = *startp + 1;
	if (*next == 0)
		mas->tree->ma_flags |= MT_FLAGS_ALLOC_WRAPPED;
out:
	mas_destroy(mas);
	return ret;
}

int mtree_alloc_cyclic(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long range_lo,
		       unsigned long range_hi, unsigned long *next, gfp_t gfp)
{
	MA_STATE(mas, mt, 0, 0);
	int ret;

	if (!mt_is_alloc(mt))
		return -EINVAL;
	if (WARN_ON_ONCE(mt_is_reserved(entry)))
		return -EINVAL;
	mtree_lock(mt);
	ret = mas_alloc_cyclic(&mas, startp, entry, range_lo, range_hi, next, gfp);
	mtree_unlock(mt);
	return ret;
}

/* ---- destruction ---- */

static inline bool mt_slot_is_node(const void *val)
{
	return (unsigned long)val >= 256 && mte_node_type((const struct maple_enode *)val) != maple_dense;
}

/* Descends the leftmost path, marking and recording each internal node. */
static struct maple_node *mte_destroy_descend(struct maple_enode *enode)
{
	for (;;) {
		struct maple_node *node = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		void **slots = ma_slots(node, type);
		struct maple_enode *next;
		unsigned char slot = 0;

		/* Dead before any other word changes: readers may still be here. */
		mte_set_node_dead(enode);
		node->type = type;
		next = (struct maple_enode *)slots[0];
		if (mte_dead_node(next)) {
			next = (struct maple_enode *)slots[1];
			slot = 1;
		}
		if (mte_is_leaf(next))
			return node;
		mte_set_node_dead(next);
		mte_to_node(next)->piv_parent = enode;
		mte_to_node(next)->parent_slot = slot;
		enode = next;
	}
}

/* Marks the children of a bottom node dead and records their plain addresses. */
static unsigned char mas_dead_children(struct maple_node *node, enum maple_type type)
{
	void **slots = ma_slots(node, type);
	unsigned char i, count = mt_slots[type];

	for (i = 0; i < count; i++) {
		struct maple_enode *child = (struct maple_enode *)slots[i];
		struct maple_node *cnode;

		if (!mt_slot_is_node(child))
			break;
		cnode = mte_to_node(child);
		mte_set_node_dead(child);
		cnode->type = mte_node_type(child);
		slots[i] = (void *)cnode;
	}
	return i;
}

static void mt_free_bulk(unsigned char count, void **slots)
{
	kmem_cache_free_bulk(maple_node_cache, count, slots);
}

static void mt_destroy_walk(struct maple_enode *enode, struct maple_tree *mt, bool free)
{
	struct maple_node *top = mte_to_node(enode);
	struct maple_node *node;

	mte_set_node_dead(enode);
	top->type = mte_node_type(enode);
	if (mte_is_leaf(enode)) {
		if (free)
			kfree(top);
		return;
	}

	top->piv_parent = nullptr;
	node = mte_destroy_descend(enode);
	for (;;) {
		struct maple_enode *penode;
		struct maple_node *pnode;
		enum maple_type ptype;
		unsigned char offset;
		void **pslots;

		node->slot_len = mas_dead_children(node, node->type);
		if (free)
			mt_free_bulk(node->slot_len, ma_slots(node, node->type));
		if (node == top)
			break;
		penode = node->piv_parent;
		pnode = mte_to_node(penode);
		ptype = mte_node_type(penode);
		offset = node->parent_slot + 1;
		pslots = ma_slots(pnode, ptype);
		if (offset < mt_slots[ptype] && mt_slot_is_node(pslots[offset]) &&
		    !mte_is_leaf((struct maple_enode *)pslots[offset])) {
			struct maple_enode *next = (struct maple_enode *)pslots[offset];

			mte_set_node_dead(next);
			mte_to_node(next)->piv_parent = penode;
			mte_to_node(next)->parent_slot = offset;
			node = mte_destroy_descend(next);
		} else {
			node = pnode;
		}
	}

	if (free) {
		kfree(top);
	} else {
		enum maple_type type = top->type;

		/* The metadata shares the last slot of a range node: keep a child recorded there. */
		if (type == maple_arange_64 || top->slot_len <= mt_pivots[type])
			ma_set_meta(top, type, 0, 0);
	}
}

static void mt_free_walk(struct rcu_head *head)
{
	struct maple_node *top = mt_rcu_node(head);
	struct maple_node *node;

	if (ma_is_leaf(top->type)) {
		kfree(top);
		return;
	}
	node = top;
	for (;;) {
		void **slots = ma_slots(node, node->type);
		struct maple_node *child = (struct maple_node *)slots[0];

		if (!node->slot_len || ma_is_leaf(child->type))
			break;
		node = child;
	}
	for (;;) {
		struct maple_node *parent;
		unsigned char offset;
		void **pslots;

		mt_free_bulk(node->slot_len, ma_slots(node, node->type));
		if (node == top)
			break;
		parent = mte_to_node(node->piv_parent);
		offset = node->parent_slot + 1;
		pslots = ma_slots(parent, parent->type);
		if (offset < parent->slot_len && !ma_is_leaf(((struct maple_node *)pslots[offset])->type)) {
			node = (struct maple_node *)pslots[offset];
			for (;;) {
				void **slots = ma_slots(node, node->type);
				struct maple_node *child = (struct maple_node *)slots[0];

				if (!node->slot_len || ma_is_leaf(child->type))
					break;
				node = child;
			}
		} else {
			node = parent;
		}
	}
	kfree(top);
}

void __mt_destroy(struct maple_tree *mt)
{
	void *root = mt->ma_root;

	rcu_assign_pointer(mt->ma_root, nullptr);
	if (xa_is_node(root))
		mte_destroy_walk(mte_safe_root(root), mt);
	mt->ma_flags &= ~MT_FLAGS_HEIGHT_MASK;
}

void mtree_destroy(struct maple_tree *mt)
{
	mtree_lock(mt);
	__mt_destroy(mt);
	mtree_unlock(mt);
}

/* ---- duplication ---- */

/* Copies the source node into the new one; slot numbers and type bits of the parent word carry over. */
static inline void mas_copy_node(struct ma_state *mas, struct ma_state *new_mas, struct maple_node *parent)
{
	struct maple_node *node = mas_mn(mas);
	struct maple_node *new_node = mas_mn(new_mas);
	unsigned long val;

	__builtin_memcpy((void *)new_node, (void *)node, sizeof(struct maple_node));
	val = (unsigned long)node->parent & MAPLE_NODE_MASK;
	new_node->parent = (struct maple_pnode *)((unsigned long)parent | val);
}

/* Gives the new node fresh children, one per child of the source node. */
static inline void mas_dup_alloc(struct ma_state *mas, struct ma_state *new_mas, gfp_t gfp)
{
	struct maple_node *node = mas_mn(mas);
	struct maple_node *new_node = mas_mn(new_mas);
	enum maple_type type = mte_node_type(mas->node);
	unsigned char count = mas_data_end(mas) + 1;
	void **slots = ma_slots(node, type);
	void **new_slots = ma_slots(new_node, type);

	mas->node_request = count;
	mas_alloc_nodes(mas, gfp);
	if (unlikely(mas_is_err(mas)))
		return;
	for (unsigned char i = 0; i < count; i++) {
		unsigned long val = (unsigned long)mas_pop_node(mas);

		val |= (unsigned long)slots[i] & MAPLE_NODE_MASK;
		new_slots[i] = (void *)val;
	}
}

/* Frees a partial copy; new_mas sits at the node whose children could not be reserved. */
static void mas_dup_free(struct ma_state *mas)
{
	struct maple_node *node;
	enum maple_type type;
	void **slots;
	unsigned char count, i;

	if (mas_is_none(mas))
		return;
	while (!mte_is_root(mas->node)) {
		mas_ascend(mas);
		if (mas->offset) {
			mas->offset--;
			do {
				mas_descend(mas);
				mas->offset = mas_data_end(mas);
			} while (!mte_is_leaf(mas->node));
			mas_ascend(mas);
		}
		node = mas_mn(mas);
		type = mte_node_type(mas->node);
		slots = ma_slots(node, type);
		count = mas_data_end(mas) + 1;
		for (i = 0; i < count; i++)
			((unsigned long *)slots)[i] &= ~MAPLE_NODE_MASK;
		mt_free_bulk(count, slots);
	}
	kfree(mas_mn(mas));
}

static void mas_dup_build(struct ma_state *mas, struct ma_state *new_mas, gfp_t gfp)
{
	struct maple_tree *mt = mas->tree, *new_mt = new_mas->tree;
	struct maple_node *node, *parent = nullptr;
	struct maple_enode *root;
	enum maple_type type;

	if (unlikely(((mt->ma_flags ^ new_mt->ma_flags) & ~MT_FLAGS_HEIGHT_MASK) || new_mt->ma_root)) {
		mas_set_err(mas, -EINVAL);
		return;
	}
	mas_start(mas);
	if (mas_is_ptr(mas) || mas_is_none(mas)) {
		new_mt->ma_flags = mt->ma_flags;
		rcu_assign_pointer(new_mt->ma_root, mt->ma_root);
		return;
	}

	node = (struct maple_node *)kmem_cache_alloc(maple_node_cache, gfp);
	if (!node) {
		new_mas->status = ma_none;
		mas_set_err(mas, -ENOMEM);
		return;
	}
	type = mte_node_type(mas->node);
	root = mt_mk_node(node, type);
	new_mas->node = root;
	new_mas->min = 0;
	new_mas->max = ULONG_MAX;
	new_mas->status = ma_active;
	mas->offset = new_mas->offset = 0;

	for (;;) {
		mas_copy_node(mas, new_mas, parent);
		if (!mte_is_leaf(mas->node)) {
			mas_dup_alloc(mas, new_mas, gfp);
			if (unlikely(mas_is_err(mas)))
				return;
		} else {
			if (mas->max == ULONG_MAX)
				break;
			/* Move to the next subtree. */
			do {
				mas_ascend(mas);
				mas_ascend(new_mas);
			} while (mas->offset == mas_data_end(mas));
			mas->offset++;
			new_mas->offset++;
		}
		parent = mas_mn(new_mas);
		mas_descend(mas);
		mas_descend(new_mas);
		mas->offset = new_mas->offset = 0;
	}
	/* The root's parent is the new tree. */
	mte_to_node(root)->parent = mas_tree_parent(new_mas);
	new_mt->ma_flags = mt->ma_flags;
	rcu_assign_pointer(new_mt->ma_root, mte_mk_root(root));
	mas_destroy(mas);
}

int __mt_dup(struct maple_tree *mt, struct maple_tree *new_mt, gfp_t gfp)
{
	MA_STATE(mas, mt, 0, 0);
	MA_STATE(new_mas, new_mt, 0, 0);
	int ret = 0;

	mas_dup_build(&mas, &new_mas, gfp);
	if (unlikely(mas_is_err(&mas))) {
		ret = (int)xa_err(mas.node);
		if (ret == -ENOMEM)
			mas_dup_free(&new_mas);
	}
	mas_destroy(&mas);
	return ret;
}

int mtree_dup(struct maple_tree *mt, struct maple_tree *new_mt, gfp_t gfp)
{
	MA_STATE(mas, mt, 0, 0);
	MA_STATE(new_mas, new_mt, 0, 0);
	int ret = 0;

	mtree_lock(new_mt);
	mtree_lock_nested(mt, 1);
	mas_dup_build(&mas, &new_mas, gfp);
	mtree_unlock(mt);
	if (unlikely(mas_is_err(&mas))) {
		ret = (int)xa_err(mas.node);
		if (ret == -ENOMEM)
			mas_dup_free(&new_mas);
	}
	mtree_unlock(new_mt);
	mas_destroy(&mas);
	return ret;
}

void __init maple_tree_init(void)
{
	struct kmem_cache_args args = {};

	/* Nodes come aligned to their size, with per-CPU sheaves of 32 for reservations. */
	args.align = sizeof(struct maple_node);
	args.sheaf_capacity = 32;
	maple_node_cache = __kmem_cache_create_args("maple_node", sizeof(struct maple_node), &args, SLAB_PANIC);
}
