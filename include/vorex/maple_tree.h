/*
 * Maple tree: a B-tree of 64-bit index ranges, written under a lock and read
 * lock-free under RCU. Every index belongs to exactly one range; each range
 * holds one pointer-sized entry (or NULL).
 */
#pragma once

#include <climits>
#include <vorex/compiler.h>
#include <vorex/gfp.h>
#include <vorex/spinlock.h>
#include <vorex/types.h>

struct slab_sheaf;

/* Node geometry. */
#define MAPLE_NODE_SLOTS 31      /* dense view: slots after the parent word */
#define MAPLE_RANGE64_SLOTS 16
#define MAPLE_ARANGE64_SLOTS 10
#define MAPLE_NODE_MASK 255UL
#define MAPLE_HEIGHT_MAX 31

/* Tree flags (ma_flags). */
#define MT_FLAGS_ALLOC_RANGE 0x01
#define MT_FLAGS_USE_RCU 0x02
#define MT_FLAGS_HEIGHT_OFFSET 0x02
#define MT_FLAGS_HEIGHT_MASK 0x7C
#define MT_FLAGS_LOCK_MASK 0x300
#define MT_FLAGS_LOCK_EXTERN 0x300
#define MT_FLAGS_ALLOC_WRAPPED 0x0800

enum maple_type : unsigned int {
	maple_dense = 0,
	maple_leaf_64 = 1,
	maple_range_64 = 2,
	maple_arange_64 = 3,
};

enum maple_status : unsigned int {
	ma_active = 0,
	ma_start = 1,
	ma_root = 2,
	ma_none = 3,
	ma_pause = 4,
	ma_overflow = 5,
	ma_underflow = 6,
	ma_error = 7,
};

enum store_type : unsigned int {
	wr_invalid = 0,
	wr_new_root = 1,
	wr_store_root = 2,
	wr_exact_fit = 3,
	wr_spanning_store = 4,
	wr_split_store = 5,
	wr_rebalance = 6,
	wr_append = 7,
	wr_node_store = 8,
	wr_slot_store = 9,
};

/* Encoded node pointer: node address | type << 3 | 0x04 (| 0x02 in ma_root). */
struct maple_enode;
/* Parent word: parent address | slot << 3 | 0x06, or tree | 0x01 at the root. */
struct maple_pnode;

struct maple_metadata {
	unsigned char end;
	unsigned char gap;
};

struct maple_range_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_RANGE64_SLOTS - 1];
	union {
		void *slot[MAPLE_RANGE64_SLOTS];
		struct {
			void *pad[MAPLE_RANGE64_SLOTS - 1];
			struct maple_metadata meta;
		};
	};
};

struct maple_arange_64 {
	struct maple_pnode *parent;
	unsigned long pivot[MAPLE_ARANGE64_SLOTS - 1];
	void *slot[MAPLE_ARANGE64_SLOTS];
	unsigned long gap[MAPLE_ARANGE64_SLOTS];
	struct maple_metadata meta;
};

struct maple_topiary {
	struct maple_pnode *parent;
	struct maple_enode *next;
};

struct maple_node {
	union {
		struct {
			struct maple_pnode *parent;
			void *slot[MAPLE_NODE_SLOTS];
		};
		struct {
			void *pad;
			struct rcu_head rcu;
			struct maple_enode *piv_parent;
			unsigned char parent_slot;
			enum maple_type type;
			unsigned char slot_len;
			unsigned int ma_flags;
		};
		struct maple_range_64 mr64;
		struct maple_arange_64 ma64;
	};
} __aligned(256);

static_assert(sizeof(struct maple_node) == 256, "maple node is 256 bytes");
static_assert(offsetof(struct maple_node, rcu) == 8, "callback head is the node's second word");

struct maple_tree {
	union {
		spinlock_t ma_lock;
	};
	unsigned int ma_flags;
	void *ma_root;
};

#define MTREE_INIT(name, __flags) \
	{ .ma_lock = __SPIN_LOCK_UNLOCKED((name).ma_lock), .ma_flags = (__flags), .ma_root = nullptr }
#define DEFINE_MTREE(name) struct maple_tree name = MTREE_INIT(name, 0)

static inline void mt_init_flags(struct maple_tree *mt, unsigned int flags)
{
	mt->ma_flags = flags;
	spin_lock_init(&mt->ma_lock);
	mt->ma_root = nullptr;
}

static inline void mt_init(struct maple_tree *mt) { mt_init_flags(mt, 0); }

static inline bool mt_in_rcu(const struct maple_tree *mt) { return mt->ma_flags & MT_FLAGS_USE_RCU; }
static inline bool mt_external_lock(const struct maple_tree *mt)
{
	return (mt->ma_flags & MT_FLAGS_LOCK_MASK) == MT_FLAGS_LOCK_EXTERN;
}
static inline bool mtree_empty(const struct maple_tree *mt) { return READ_ONCE(mt->ma_root) == nullptr; }

#define mtree_lock(mt) spin_lock(&(mt)->ma_lock)
#define mtree_unlock(mt) spin_unlock(&(mt)->ma_lock)
#define mtree_lock_nested(mt, subclass) spin_lock(&(mt)->ma_lock)

/* Cursor: one per operation. */
struct ma_state {
	struct maple_tree *tree;
	unsigned long index;
	unsigned long last;
	struct maple_enode *node;
	unsigned long min;
	unsigned long max;
	struct slab_sheaf *sheaf;
	struct maple_node *alloc;
	unsigned long node_request;
	enum maple_status status;
	unsigned char depth;
	unsigned char offset;
	unsigned char mas_flags;
	unsigned char end;
	enum store_type store_type;
};

#define MA_STATE_PREALLOC 1

/* Write state: one per cursor during a store. */
struct ma_wr_state {
	struct ma_state *mas;
	struct maple_node *node;
	unsigned long r_min;
	unsigned long r_max;
	enum maple_type type;
	unsigned char offset_end;
	unsigned long *pivots;
	unsigned long end_piv;
	void **slots;
	void *entry;
	void *content;
	unsigned char vacant_height;
	unsigned char sufficient_height;
};

#define MA_STATE(name, mt, first, end_)                 \
	struct ma_state name = {                        \
		.tree = (mt),                           \
		.index = (first),                       \
		.last = (end_),                         \
		.node = nullptr,                        \
		.min = 0,                               \
		.max = ULONG_MAX,                       \
		.sheaf = nullptr,                       \
		.alloc = nullptr,                       \
		.node_request = 0,                      \
		.status = ma_start,                     \
		.depth = 0,                             \
		.offset = 0,                            \
		.mas_flags = 0,                         \
		.end = 0,                               \
		.store_type = wr_invalid,               \
	}

#define MA_WR_STATE(name, ma_state, wr_entry)  \
	struct ma_wr_state name = {             \
		.mas = (ma_state),              \
		.node = nullptr,                \
		.r_min = 0,                     \
		.r_max = 0,                     \
		.type = maple_dense,            \
		.offset_end = 0,                \
		.pivots = nullptr,              \
		.end_piv = 0,                   \
		.slots = nullptr,               \
		.entry = (wr_entry),            \
		.content = nullptr,             \
		.vacant_height = 0,             \
		.sufficient_height = 0,         \
	}

static inline void mas_init(struct ma_state *mas, struct maple_tree *tree, unsigned long addr)
{
	*mas = {};
	mas->tree = tree;
	mas->index = mas->last = addr;
	mas->max = ULONG_MAX;
	mas->status = ma_start;
	mas->node = nullptr;
}

static inline void mas_reset(struct ma_state *mas)
{
	mas->status = ma_start;
	mas->node = nullptr;
}

static inline void mas_set_range(struct ma_state *mas, unsigned long start, unsigned long last)
{
	mas->index = start;
	mas->last = last;
	mas_reset(mas);
}

static inline void mas_set(struct ma_state *mas, unsigned long index) { mas_set_range(mas, index, index); }

static inline bool mas_is_err(const struct ma_state *mas) { return mas->status == ma_error; }

/* Reads (RCU read side or write lock). */
void *mtree_load(struct maple_tree *mt, unsigned long index);
void *mas_walk(struct ma_state *mas);
void *mas_find(struct ma_state *mas, unsigned long max);
void *mas_find_range(struct ma_state *mas, unsigned long max);
void *mas_find_rev(struct ma_state *mas, unsigned long min);
void *mas_find_range_rev(struct ma_state *mas, unsigned long min);
void *mas_next(struct ma_state *mas, unsigned long max);
void *mas_next_range(struct ma_state *mas, unsigned long max);
void *mas_prev(struct ma_state *mas, unsigned long min);
void *mas_prev_range(struct ma_state *mas, unsigned long min);
void *mt_find(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_find_after(struct maple_tree *mt, unsigned long *index, unsigned long max);
void *mt_next(struct maple_tree *mt, unsigned long index, unsigned long max);
void *mt_prev(struct maple_tree *mt, unsigned long index, unsigned long min);
void mas_pause(struct ma_state *mas);
unsigned char mas_data_end(struct ma_state *mas);
int mas_ascend(struct ma_state *mas);

/* Writes (write lock held). */
void *mas_store(struct ma_state *mas, void *entry);
int mas_store_gfp(struct ma_state *mas, void *entry, gfp_t gfp) __must_check;
int mas_preallocate(struct ma_state *mas, void *entry, gfp_t gfp) __must_check;
void mas_store_prealloc(struct ma_state *mas, void *entry);
void mas_destroy(struct ma_state *mas);
bool mas_nomem(struct ma_state *mas, gfp_t gfp);
void *mas_erase(struct ma_state *mas);

int mtree_store_range(struct maple_tree *mt, unsigned long index, unsigned long last, void *entry, gfp_t gfp);
int mtree_store(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
int mtree_insert_range(struct maple_tree *mt, unsigned long first, unsigned long last, void *entry, gfp_t gfp);
int mtree_insert(struct maple_tree *mt, unsigned long index, void *entry, gfp_t gfp);
void *mtree_erase(struct maple_tree *mt, unsigned long index);

/* Gap search and range allocation (allocation-range trees). */
int mas_empty_area(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size);
int mas_empty_area_rev(struct ma_state *mas, unsigned long min, unsigned long max, unsigned long size);
int mtree_alloc_range(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		      unsigned long min, unsigned long max, gfp_t gfp);
int mtree_alloc_rrange(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long size,
		       unsigned long min, unsigned long max, gfp_t gfp);
int mas_alloc_cyclic(struct ma_state *mas, unsigned long *startp, void *entry, unsigned long range_lo,
		     unsigned long range_hi, unsigned long *next, gfp_t gfp);
int mtree_alloc_cyclic(struct maple_tree *mt, unsigned long *startp, void *entry, unsigned long range_lo,
		       unsigned long range_hi, unsigned long *next, gfp_t gfp);

/* Duplication and destruction. */
int __mt_dup(struct maple_tree *mt, struct maple_tree *new_mt, gfp_t gfp);
int mtree_dup(struct maple_tree *mt, struct maple_tree *new_mt, gfp_t gfp);
void __mt_destroy(struct maple_tree *mt);
void mtree_destroy(struct maple_tree *mt);

/* Boot: creates the "maple_node" cache. */
void maple_tree_init(void);

/*
 * Trace-event seam: the tracing subsystem does not exist yet. The events and
 * their fields are fixed here; the hooks record nothing until it arrives.
 *   ma_op:    fn, min, max, index, last, node
 *             "%s\tNode: %p (%lu %lu) range: %lu-%lu\n"
 *   ma_read:  same fields and format as ma_op
 *   ma_write: fn, min, max, index, last, piv, val, node
 *             "%s\tNode %p (%lu %lu) range:%lu-%lu piv (%lu) val %p\n"
 */
struct maple_trace_hooks {
	void (*ma_op)(const char *fn, const struct ma_state *mas);
	void (*ma_read)(const char *fn, const struct ma_state *mas);
	void (*ma_write)(const char *fn, const struct ma_state *mas, unsigned long piv, void *val);
};
extern struct maple_trace_hooks maple_trace_seam;
