/*
 * Inside the vmalloc family: the records of kernel virtual areas, the vmap
 * nodes that hold busy, lazily freed and pooled areas, the vmap blocks of
 * vm_map_ram, and the calls between the area allocator (vmap_area.cpp), the
 * lazy purge (vmap_purge.cpp), vmalloc itself (vmalloc.cpp) and the blocks
 * (vmap_block.cpp).
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/list.h>
#include <vorex/percpu.h>
#include <vorex/rbtree.h>
#include <vorex/spinlock.h>
#include <vorex/vmalloc.h>
#include <vorex/workqueue.h>
#include <vorex/xarray.h>

struct kmem_cache;
struct mutex;
struct shrinker;

/* The reclaim-behaviour bits of a mask: what an allocation made on the
 * caller's behalf keeps of the caller's gfp mask. */
#define GFP_RECLAIM_MASK                                                                           \
	(__GFP_HIGH | __GFP_IO | __GFP_FS | __GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM | __GFP_NOWARN | \
	 __GFP_RETRY_MAYFAIL | __GFP_NOFAIL | __GFP_NORETRY | __GFP_MEMALLOC | __GFP_NOMEMALLOC)

/* ---- Areas ---- */

/* Kind of an area (flags bits 0-1); bits 8 and up carry the encoded node. */
#define VMAP_FLAG_RAM 0x1UL   /* made by vm_map_ram or as a vmap block */
#define VMAP_FLAG_BLOCK 0x2UL /* a vmap block */
#define VMAP_FLAGS_MASK 0x3UL

struct vmap_area {
	unsigned long va_start;
	unsigned long va_end; /* first address after the range */

	struct rb_node rb_node; /* in the free, busy or lazy tree */
	struct list_head list;	/* address-ordered list of that tree, or a pool/purge list */

	union {
		unsigned long subtree_max_size; /* free tree: largest block of the subtree */
		struct vm_struct *vm;		/* busy: the owning vm_struct, or none */
	};
	unsigned long flags;
};

static inline unsigned long va_size(const struct vmap_area *va) { return va->va_end - va->va_start; }

/* A tree and its address-ordered list, guarded together. */
struct rb_list {
	struct rb_root root;
	struct list_head head;
	spinlock_t lock;
};

/* Recycled areas of one size. */
struct vmap_pool {
	struct list_head head;
	unsigned long len; /* written under pool_lock, read locklessly as an estimate */
};

/* Pools hold areas of 1 .. 256 pages. */
#define MAX_VA_SIZE_PAGES 256

struct vmap_node {
	struct vmap_pool pool[MAX_VA_SIZE_PAGES];
	spinlock_t pool_lock;
	bool skip_populate; /* a fully decaying purge bypasses the pools */

	struct rb_list busy;
	struct rb_list lazy;

	struct list_head purge_list;
	struct work_struct purge_work;
	unsigned long nr_purged;
};

/* Up to 128 nodes; addresses are dealt to them in zones of vmap_node_zone_size. */
#define VMAP_MAX_NODES 128
#define VMAP_NODE_ZONE_SIZE (16UL * 4096)

extern struct vmap_node *vmap_node_array;
extern unsigned int vmap_node_count;
extern unsigned long vmap_node_zone_size;
extern struct kmem_cache *vmap_area_cache;
extern bool vmap_ready;

extern spinlock_t vmap_free_lock;

static inline unsigned int addr_to_node_id(unsigned long addr)
{
	return (addr / vmap_node_zone_size) % vmap_node_count;
}

static inline struct vmap_node *addr_to_node(unsigned long addr)
{
	return &vmap_node_array[addr_to_node_id(addr)];
}

static inline struct vmap_node *id_to_node(unsigned int id) { return &vmap_node_array[id % vmap_node_count]; }

/* Node identifier in an area's flags: (index + 1) << 8, 0 for none. */
#define VMAP_NODE_ID_SHIFT 8
unsigned long encode_vn_id(unsigned int node_id);
/* The node index, or vmap_node_count when nothing (valid) is encoded. */
unsigned int decode_vn_id(unsigned long val);
static inline bool is_vn_id_valid(unsigned int node_id) { return node_id < vmap_node_count; }

extern "C" {
/* Reserves [va_start, va_start + size) aligned to align in [vstart, vend]:
 * an area or an error pointer (-EINVAL, -EBUSY, -ENOMEM). */
struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask, unsigned long va_flags,
				  struct vm_struct *vm);
/* Hands an unlinked busy area to its lazy tree; the page tables must be clear. */
void free_vmap_area_noflush(struct vmap_area *va);

struct vmap_area *find_vmap_area(unsigned long addr);
struct vmap_area *find_unlink_vmap_area(unsigned long addr);
/* The busy area with the lowest start among those ending above addr; returns
 * its node with the busy lock held. */
struct vmap_node *find_vmap_area_exceed_addr_lock(unsigned long addr, struct vmap_area **va);
/* The area of root that contains addr (caller holds the tree's lock). */
struct vmap_area *__find_vmap_area(unsigned long addr, struct rb_root *root);

/* Plain (busy, lazy) trees. */
void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head);
void unlink_va(struct vmap_area *va, struct rb_root *root);
/* The global free tree (augmented); callers hold vmap_free_lock. */
void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root,
			      struct list_head *head);
void unlink_va_augment(struct vmap_area *va, struct rb_root *root);
/* Returns the record that now holds the range (va may have been freed), or
 * null when the range overlapped the tree and was dropped. */
struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head);
struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va, struct rb_root *root,
						 struct list_head *head);

void decay_va_pool_node(struct vmap_node *vn, bool full_decay);

/* Start-up of the area allocator (from vmalloc_init): the "vmap_area" cache,
 * the vmap nodes, the busy records of the early areas (ascending address
 * order, linked by next), the free tree around them, then ready and the
 * "vmap-node" shrinker. */
void vmap_init_area_cache(void);
void vmap_init_nodes(void);
void vmap_init_free_space(struct vm_struct *early_list);
void vmap_register_shrinker(void);

int vmap_purge_notify(unsigned long *freed);
}

/* The free tree and its list. */
extern struct rb_root free_vmap_area_root;
extern struct list_head free_vmap_area_list;

/* ---- Lazy purge ---- */

extern struct mutex vmap_purge_mutex;
extern atomic_long_t vmap_lazy_pages;

/* Lazily freed pages that trigger a drain: fls(online CPUs) x 8192. */
unsigned long lazy_max_pages(void);

extern "C" {
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full_pool_decay);
void purge_vmap_node(struct work_struct *work);
void reclaim_list_global(struct list_head *head);
void reclaim_and_purge_vmap_areas(void);
void drain_vmap_area_work(struct work_struct *work);
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush);
}
extern struct work_struct vmap_drain_work;

/* ---- vmap blocks (vm_map_ram) ---- */

#define VMAP_BBMAP_BITS 1024		      /* pages per block */
#define VMAP_BLOCK_SIZE (VMAP_BBMAP_BITS * 4096UL) /* 4 MiB */
#define VMAP_MAX_ALLOC 64		      /* pages: larger requests get their own area */
#define VMAP_PURGE_THRESHOLD 256	      /* free pages below which a block may be written off */

struct vmap_block_queue {
	spinlock_t lock; /* guards free */
	struct list_head free;
	struct xarray vmap_blocks;
};

struct vmap_block {
	spinlock_t lock;
	struct vmap_area *va;
	unsigned long free, dirty;
	unsigned long used_map[VMAP_BBMAP_BITS / 64];
	unsigned long dirty_min, dirty_max; /* [min, max) unmapped since the last flush */
	struct list_head free_list;
	struct callback_head callback_head;
	struct list_head purge;
	unsigned int cpu;
};

DECLARE_PER_CPU(struct vmap_block_queue, vmap_block_queue);

extern "C" {
/* Called with vb->lock held: writes a block with no mapped page off onto purge_list. */
bool purge_fragmented_block(struct vmap_block *vb, struct list_head *purge_list, bool force_purge);
void free_vmap_block(struct vmap_block *vb);
}
