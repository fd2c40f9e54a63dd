// Kernel virtual-area allocator: a free tree augmented with the largest
// free block of each subtree (lowest fit in logarithmic time), busy and lazy
// trees spread over vmap nodes by address zone, and per-node pools of
// recycled small areas.
#include <climits>

#include <trace/events/vmalloc.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/mutex.h>
#include <vorex/notifier.h>
#include <vorex/printk.h>
#include <vorex/rbtree_augmented.h>
#include <vorex/shrinker.h>
#include <vorex/slab.h>
#include <vorex/smp.h>
#include <vorex/string.h>

#include "vmalloc_internal.h"

extern "C" int __cond_resched(void);

static struct vmap_node vmap_boot_node;
struct vmap_node *vmap_node_array = &vmap_boot_node;
unsigned int vmap_node_count = 1;
unsigned long vmap_node_zone_size = 1;

struct kmem_cache *vmap_area_cache;
bool vmap_ready;

DEFINE_SPINLOCK(vmap_free_lock);
struct rb_root free_vmap_area_root = RB_ROOT;
LIST_HEAD(free_vmap_area_list);

/* One spare record per CPU for splitting a free block in the middle. */
static DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

static BLOCKING_NOTIFIER_HEAD(vmap_purge_notifier_chain);

static struct shrinker *vmap_node_shrinker;

/* ---- Node identifiers ---- */

unsigned long encode_vn_id(unsigned int node_id)
{
	if (likely(node_id < vmap_node_count))
		return (unsigned long)(node_id + 1) << VMAP_NODE_ID_SHIFT;
	WARN_ONCE(1, "Encode wrong node id (%u)\n", node_id);
	return 0;
}

unsigned int decode_vn_id(unsigned long val)
{
	unsigned int node_id = (unsigned int)(val >> VMAP_NODE_ID_SHIFT) - 1;

	if (likely(node_id < vmap_node_count))
		return node_id;
	/* Nothing encoded gives -1; anything else out of range is a bug. */
	WARN_ONCE(node_id != UINT_MAX, "Decode wrong node id (%d)\n", (int)node_id);
	return vmap_node_count;
}

/* ---- Tree primitives ---- */

static unsigned long va_size_of(const struct vmap_area *va) { return va_size(va); }

using free_tree_augment =
	rb_augment_max<vmap_area, unsigned long, &vmap_area::rb_node, &vmap_area::subtree_max_size, va_size_of>;

static const struct rb_augment_callbacks *const free_vmap_area_rb_augment_cb = &free_tree_augment::callbacks;

static unsigned long get_subtree_max_size(struct rb_node *node)
{
	if (!node)
		return 0;
	return rb_entry(node, &vmap_area::rb_node)->subtree_max_size;
}

static void augment_tree_propagate_from(struct vmap_area *va)
{
	free_vmap_area_rb_augment_cb->propagate(&va->rb_node, nullptr);
}

/*
 * Where va goes in the tree: the empty link and its parent. Starts at the
 * root, or at from when given. An overlap with a record already in the tree
 * is a bug: it is reported and null returned.
 */
static struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node *from,
				      struct rb_node **parent)
{
	struct vmap_area *tmp_va = nullptr;
	struct rb_node **link;

	if (root) {
		link = &root->rb_node;
		if (unlikely(!*link)) {
			*parent = nullptr;
			return link;
		}
	} else {
		link = &from;
	}

	do {
		tmp_va = rb_entry(*link, &vmap_area::rb_node);
		if (va->va_end <= tmp_va->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_start >= tmp_va->va_end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
			     tmp_va->va_start, tmp_va->va_end);
			return nullptr;
		}
	} while (*link);

	*parent = &tmp_va->rb_node;
	return link;
}

/* The list entry that follows the link position (null for an empty tree). */
static struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link)
{
	if (unlikely(!parent))
		return nullptr;
	struct vmap_area *va = rb_entry(parent, &vmap_area::rb_node);
	return &parent->rb_right == link ? va->list.next : &va->list;
}

static void __link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent, struct rb_node **link,
		      struct list_head *head, bool augment)
{
	/* A right child follows its parent in the list, a left child precedes it. */
	if (likely(parent)) {
		head = &rb_entry(parent, &vmap_area::rb_node)->list;
		if (&parent->rb_right != link)
			head = head->prev;
	}

	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		/*
		 * The new leaf counts as 0 while the tree rebalances, so every
		 * value stays exact for the tree without it; the propagation
		 * from the leaf afterwards then adds it and may stop early.
		 */
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, free_vmap_area_rb_augment_cb);
		va->subtree_max_size = 0;
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	list_add(&va->list, head);
}

static void __unlink_va(struct vmap_area *va, struct rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;

	if (augment)
		rb_erase_augmented(&va->rb_node, root, free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);

	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

void unlink_va(struct vmap_area *va, struct rb_root *root) { __unlink_va(va, root, false); }

void unlink_va_augment(struct vmap_area *va, struct rb_root *root) { __unlink_va(va, root, true); }

void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);

	if (link)
		__link_va(va, root, parent, link, head, false);
}

void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root,
			      struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link;

	if (from)
		link = find_va_links(va, nullptr, from, &parent);
	else
		link = find_va_links(va, root, nullptr, &parent);

	if (link) {
		__link_va(va, root, parent, link, head, true);
		augment_tree_propagate_from(va);
	}
}

/*
 * Returns the range of va to the tree, merged with the free ranges it
 * touches. The record that holds the range afterwards is returned (va may
 * have been freed into a neighbour); null when va overlapped the tree.
 */
static struct vmap_area *__merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root,
						  struct list_head *head, bool augment)
{
	struct rb_node **link;
	struct rb_node *parent;
	struct list_head *next;
	bool merged = false;

	link = find_va_links(va, root, nullptr, &parent);
	if (!link)
		return nullptr;

	next = get_va_next_sibling(parent, link);
	if (unlikely(!next))
		next = head; /* empty tree */

	/* |<--va-->|<--next-->|: the next neighbour takes va in. */
	if (next != head) {
		struct vmap_area *sibling = list_entry(next, &vmap_area::list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cache, va);
			va = sibling;
			merged = true;
		}
	}

	/* |<--prev-->|<--va-->|: the previous neighbour takes va in. */
	if (next->prev != head) {
		struct vmap_area *sibling = list_entry(next->prev, &vmap_area::list);
		if (sibling->va_end == va->va_start) {
			/*
			 * When both neighbours merge, the next one leaves the
			 * tree first, so that no value derived from it is left
			 * behind when the previous one grows.
			 */
			if (merged)
				__unlink_va(va, root, augment);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cache, va);
			va = sibling;
			merged = true;
		}
	}

	if (!merged)
		__link_va(va, root, parent, link, head, augment);

	return va;
}

struct vmap_area *merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	return __merge_or_add_vmap_area(va, root, head, false);
}

struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va, struct rb_root *root,
						 struct list_head *head)
{
	va = __merge_or_add_vmap_area(va, root, head, true);
	if (va)
		augment_tree_propagate_from(va);
	return va;
}

/* ---- Free-space search ---- */

static bool is_within_this_va(struct vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long nva_start_addr;

	if (va->va_start > vstart)
		nva_start_addr = ALIGN(va->va_start, align);
	else
		nva_start_addr = ALIGN(vstart, align);

	/* The alignment or the size may wrap past the top of the space. */
	if (nva_start_addr + size < nva_start_addr || nva_start_addr < vstart)
		return false;

	return nva_start_addr + size <= va->va_end;
}

/*
 * The lowest free block in which size bytes aligned to align fit at or
 * above vstart. length is what a block must offer for the descent to enter
 * a subtree: size, or size + align - 1 when the alignment may waste space.
 */
static struct vmap_area *find_vmap_lowest_match(struct rb_root *root, unsigned long size, unsigned long align,
						unsigned long vstart, bool adjust_search_size)
{
	unsigned long length = adjust_search_size ? size + align - 1 : size;
	struct rb_node *node = root->rb_node;
	struct vmap_area *va;

	while (node) {
		va = rb_entry(node, &vmap_area::rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
			continue;
		}

		if (is_within_this_va(va, size, align, vstart))
			return va;

		if (get_subtree_max_size(node->rb_right) >= length) {
			node = node->rb_right;
			continue;
		}

		/*
		 * Nothing below fits: climb. An ancestor whose right subtree
		 * is large enough is entered with vstart moved past the
		 * ancestor, so the subtree already searched is not again.
		 */
		while ((node = rb_parent(node))) {
			va = rb_entry(node, &vmap_area::rb_node);
			if (is_within_this_va(va, size, align, vstart))
				return va;

			if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
				vstart = va->va_start + 1;
				node = node->rb_right;
				break;
			}
		}
	}

	return nullptr;
}

enum fit_type {
	NOTHING_FIT = 0,
	FL_FIT_TYPE = 1, /* full fit */
	LE_FIT_TYPE = 2, /* left edge fit */
	RE_FIT_TYPE = 3, /* right edge fit */
	NE_FIT_TYPE = 4, /* no edge fit */
};

static enum fit_type classify_va_fit_type(struct vmap_area *va, unsigned long nva_start_addr, unsigned long size)
{
	if (nva_start_addr < va->va_start || nva_start_addr + size > va->va_end)
		return NOTHING_FIT;

	if (va->va_start == nva_start_addr) {
		if (va->va_end == nva_start_addr + size)
			return FL_FIT_TYPE;
		return LE_FIT_TYPE;
	}
	if (va->va_end == nva_start_addr + size)
		return RE_FIT_TYPE;
	return NE_FIT_TYPE;
}

/* Takes [nva_start_addr, + size) out of the free block va: 0 or -errno. */
static int va_clip(struct rb_root *root, struct list_head *head, struct vmap_area *va, unsigned long nva_start_addr,
		   unsigned long size)
{
	struct vmap_area *lva = nullptr;
	enum fit_type type = classify_va_fit_type(va, nva_start_addr, size);

	if (type == FL_FIT_TYPE) {
		unlink_va_augment(va, root);
		kmem_cache_free(vmap_area_cache, va);
	} else if (type == LE_FIT_TYPE) {
		va->va_start += size;
	} else if (type == RE_FIT_TYPE) {
		va->va_end = nva_start_addr;
	} else if (type == NE_FIT_TYPE) {
		/*
		 * The block splits in two: the CPU's spare record, or one
		 * allocated without sleeping (the free lock is held).
		 */
		lva = this_cpu_xchg(ne_fit_preload_node, static_cast<struct vmap_area *>(nullptr));
		if (unlikely(!lva)) {
			lva = static_cast<struct vmap_area *>(kmem_cache_alloc(vmap_area_cache, GFP_NOWAIT));
			if (!lva)
				return -ENOMEM;
		}

		/* lva keeps the part before the request, va the part after it. */
		lva->va_start = va->va_start;
		lva->va_end = nva_start_addr;
		va->va_start = nva_start_addr + size;
	} else {
		return -EINVAL;
	}

	if (type != FL_FIT_TYPE) {
		augment_tree_propagate_from(va);
		if (lva)
			insert_vmap_area_augment(lva, &va->rb_node, root, head);
	}

	return 0;
}

/* The start of the reserved range, or an error value. */
static unsigned long va_alloc(struct vmap_area *va, struct rb_root *root, struct list_head *head,
			      unsigned long size, unsigned long align, unsigned long vstart, unsigned long vend)
{
	unsigned long nva_start_addr;

	if (va->va_start > vstart)
		nva_start_addr = ALIGN(va->va_start, align);
	else
		nva_start_addr = ALIGN(vstart, align);

	if (nva_start_addr + size > vend)
		return -ERANGE;

	int ret = va_clip(root, head, va, nva_start_addr, size);
	if (WARN_ON_ONCE(ret))
		return ret;

	return nva_start_addr;
}

static unsigned long __alloc_vmap_area(struct rb_root *root, struct list_head *head, unsigned long size,
				       unsigned long align, unsigned long vstart, unsigned long vend)
{
	bool adjust_search_size = true;

	/* A window exactly as large as the request leaves nothing to waste. */
	if (align <= 4096 || vend - vstart == size)
		adjust_search_size = false;

	struct vmap_area *va = find_vmap_lowest_match(root, size, align, vstart, adjust_search_size);
	if (unlikely(!va))
		return -ENOENT;

	return va_alloc(va, root, head, size, align, vstart, vend);
}

/* Makes sure this CPU has a spare record, then takes lock. */
static void preload_this_cpu_lock(spinlock_t *lock, gfp_t gfp_mask, int node)
{
	struct vmap_area *va = nullptr;
	struct vmap_area *expected = nullptr;

	if (!this_cpu_read(ne_fit_preload_node))
		va = static_cast<struct vmap_area *>(kmem_cache_alloc_node(vmap_area_cache, gfp_mask, node));

	spin_lock(lock);

	if (va && !__atomic_compare_exchange_n(raw_cpu_ptr(&ne_fit_preload_node), &expected, va, false,
					       __ATOMIC_RELAXED, __ATOMIC_RELAXED))
		kmem_cache_free(vmap_area_cache, va);
}

/* ---- Pools ---- */

static struct vmap_pool *size_to_va_pool(struct vmap_node *vn, unsigned long size)
{
	unsigned long idx = (size - 1) / 4096;

	if (idx < MAX_VA_SIZE_PAGES)
		return &vn->pool[idx];
	return nullptr;
}

static struct vmap_area *node_pool_del_va(struct vmap_node *vn, unsigned long size, unsigned long align,
					  unsigned long vstart, unsigned long vend)
{
	struct vmap_area *va = nullptr;
	struct vmap_pool *vp = size_to_va_pool(vn, size);

	if (!vp || list_empty(&vp->head))
		return nullptr;

	spin_lock(&vn->pool_lock);
	if (!list_empty(&vp->head)) {
		va = list_first_entry(&vp->head, &vmap_area::list);

		if (IS_ALIGNED(va->va_start, align)) {
			bool err = va_size(va) != size || va->va_start < vstart || va->va_end > vend;
			if (!WARN_ON_ONCE(err)) {
				list_del_init(&va->list);
				WRITE_ONCE(vp->len, vp->len - 1);
			} else {
				va = nullptr;
			}
		} else {
			/* Misaligned for this request: let others have it first. */
			list_move_tail(&va->list, &vp->head);
			va = nullptr;
		}
	}
	spin_unlock(&vn->pool_lock);

	return va;
}

/*
 * The pool attempt, only for the whole vmalloc range with several nodes.
 * Sets *vn_id to the CPU's node (encoded) whenever the pools are asked and
 * *addr to the area's start when a pooled one is taken.
 */
static struct vmap_area *node_alloc(unsigned long size, unsigned long align, unsigned long vstart,
				    unsigned long vend, unsigned long *addr, unsigned long *vn_id)
{
	*vn_id = 0;
	*addr = -EINVAL;

	if (vstart != VMALLOC_START || vend != VMALLOC_END)
		return nullptr;
	if (vmap_node_count == 1)
		return nullptr;

	unsigned int id = raw_smp_processor_id() % vmap_node_count;
	*vn_id = encode_vn_id(id);

	struct vmap_area *va = node_pool_del_va(id_to_node(id), size, align, vstart, vend);
	if (va)
		*addr = va->va_start;
	return va;
}

/* ---- Allocation and freeing ---- */

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask, unsigned long va_flags,
				  struct vm_struct *vm)
{
	struct vmap_node *vn;
	struct vmap_area *va;
	unsigned long freed;
	unsigned long addr;
	unsigned long vn_id;
	bool purged = false;

	if (unlikely(!size || (size & 4095) || !align || (align & (align - 1))))
		return static_cast<struct vmap_area *>(ERR_PTR(-EINVAL));

	if (unlikely(!vmap_ready))
		return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));

	gfp_mask = gfp_mask & GFP_RECLAIM_MASK;

	va = node_alloc(size, align, vstart, vend, &addr, &vn_id);
	if (!va) {
		va = static_cast<struct vmap_area *>(kmem_cache_alloc_node(vmap_area_cache, gfp_mask, node));
		if (unlikely(!va))
			return static_cast<struct vmap_area *>(ERR_PTR(-ENOMEM));
	}

retry:
	if (IS_ERR_VALUE(addr)) {
		preload_this_cpu_lock(&vmap_free_lock, gfp_mask, node);
		addr = __alloc_vmap_area(&free_vmap_area_root, &free_vmap_area_list, size, align, vstart, vend);
		spin_unlock(&vmap_free_lock);

		/* The one voluntary preemption point of the vmalloc path. */
		__cond_resched();
	}

	trace_alloc_vmap_area(addr, size, align, vstart, vend, IS_ERR_VALUE(addr));

	if (IS_ERR_VALUE(addr)) {
		if (!purged) {
			reclaim_and_purge_vmap_areas();
			purged = true;
			goto retry;
		}

		freed = 0;
		vmap_purge_notify(&freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}

		if (!(gfp_mask & __GFP_NOWARN) && printk_ratelimit())
			pr_warn("vmalloc_node_range for size %lu failed: Address range restricted to %#lx - %#lx\n",
				size, vstart, vend);

		kmem_cache_free(vmap_area_cache, va);
		return static_cast<struct vmap_area *>(ERR_PTR(-EBUSY));
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;
	va->flags = va_flags | vn_id;

	if (vm) {
		vm->addr = (void *)va->va_start;
		vm->size = va_size(va);
		va->vm = vm;
	}

	vn = addr_to_node(va->va_start);
	spin_lock(&vn->busy.lock);
	insert_vmap_area(va, &vn->busy.root, &vn->busy.head);
	spin_unlock(&vn->busy.lock);

	BUG_ON(!IS_ALIGNED(va->va_start, align));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);

	return va;
}

int vmap_purge_notify(unsigned long *freed)
{
	return blocking_notifier_call_chain(&vmap_purge_notifier_chain, 0, freed);
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_purge_notifier_chain, nb);
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_purge_notifier_chain, nb);
}

unsigned long lazy_max_pages(void)
{
	/* 32 MiB of address space per power of two of online CPUs. */
	return fls(num_online_cpus()) * ((32UL << 20) / 4096);
}

void free_vmap_area_noflush(struct vmap_area *va)
{
	unsigned long nr_lazy_max = lazy_max_pages();
	unsigned long va_start = va->va_start;
	unsigned int vn_id = decode_vn_id(va->flags);
	struct vmap_node *vn;
	unsigned long nr_lazy;

	if (WARN_ON_ONCE(!list_empty(&va->list)))
		return;

	nr_lazy = atomic_long_add_return(va_size(va) / 4096, &vmap_lazy_pages);

	/* Lazy areas go to the node that handed them out, when known. */
	vn = is_vn_id_valid(vn_id) ? id_to_node(vn_id) : addr_to_node(va->va_start);

	spin_lock(&vn->lazy.lock);
	insert_vmap_area(va, &vn->lazy.root, &vn->lazy.head);
	spin_unlock(&vn->lazy.lock);

	trace_free_vmap_area_noflush(va_start, nr_lazy, nr_lazy_max);

	if (unlikely(nr_lazy > nr_lazy_max))
		schedule_work(&vmap_drain_work);
}

/* ---- Lookups ---- */

struct vmap_area *__find_vmap_area(unsigned long addr, struct rb_root *root)
{
	struct rb_node *n = root->rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, &vmap_area::rb_node);

		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}

	return nullptr;
}

/*
 * The busy area holding addr. It is kept in the node of its start, which
 * may be a zone before addr's: the nodes are tried from addr's backwards,
 * so the nearest zones come first.
 */
static struct vmap_area *find_vmap_area_in_nodes(unsigned long addr, bool unlink)
{
	if (!vmap_ready)
		return nullptr;

	unsigned int i = addr_to_node_id(addr);
	unsigned int j = i;

	do {
		struct vmap_node *vn = &vmap_node_array[i];
		struct vmap_area *va;

		spin_lock(&vn->busy.lock);
		va = __find_vmap_area(addr, &vn->busy.root);
		if (va && unlink) {
			if (!WARN_ON_ONCE(RB_EMPTY_NODE(&va->rb_node)))
				unlink_va(va, &vn->busy.root);
		}
		spin_unlock(&vn->busy.lock);

		if (va)
			return va;
	} while ((i = (i + vmap_node_count - 1) % vmap_node_count) != j);

	return nullptr;
}

struct vmap_area *find_vmap_area(unsigned long addr) { return find_vmap_area_in_nodes(addr, false); }

struct vmap_area *find_unlink_vmap_area(unsigned long addr) { return find_vmap_area_in_nodes(addr, true); }

/* The area of root with the lowest end above addr. */
static struct vmap_area *find_vmap_area_exceed_addr(unsigned long addr, struct rb_root *root)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = root->rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, &vmap_area::rb_node);

		if (tmp->va_end > addr) {
			va = tmp;
			if (tmp->va_start <= addr)
				break;
			n = n->rb_left;
		} else {
			n = n->rb_right;
		}
	}

	return va;
}

struct vmap_node *find_vmap_area_exceed_addr_lock(unsigned long addr, struct vmap_area **va)
{
	unsigned long va_start_lowest;
	struct vmap_node *vn;

repeat:
	va_start_lowest = 0;

	for (unsigned int i = 0; i < vmap_node_count; i++) {
		vn = &vmap_node_array[i];

		spin_lock(&vn->busy.lock);
		*va = find_vmap_area_exceed_addr(addr, &vn->busy.root);
		if (*va)
			if (!va_start_lowest || (*va)->va_start < va_start_lowest)
				va_start_lowest = (*va)->va_start;
		spin_unlock(&vn->busy.lock);
	}

	if (va_start_lowest) {
		vn = addr_to_node(va_start_lowest);

		spin_lock(&vn->busy.lock);
		*va = __find_vmap_area(va_start_lowest, &vn->busy.root);
		if (*va)
			return vn;
		/* Freed meanwhile: look again. */
		spin_unlock(&vn->busy.lock);
		goto repeat;
	}

	return nullptr;
}

/* ---- Pool decay and the shrinker ---- */

void decay_va_pool_node(struct vmap_node *vn, bool full_decay)
{
	LIST_HEAD(decay_list);
	struct rb_root decay_root = RB_ROOT;

	for (unsigned int i = 0; i < MAX_VA_SIZE_PAGES; i++) {
		LIST_HEAD(tmp_list);
		unsigned long n_decay, pool_len;

		if (list_empty(&vn->pool[i].head))
			continue;

		/* Detach the pool: only the purge, which is serialised, refills it. */
		spin_lock(&vn->pool_lock);
		list_replace_init(&vn->pool[i].head, &tmp_list);
		pool_len = n_decay = vn->pool[i].len;
		WRITE_ONCE(vn->pool[i].len, 0);
		spin_unlock(&vn->pool_lock);

		/* A quarter of the entries, or all of them. */
		if (!full_decay)
			n_decay >>= 2;
		pool_len -= n_decay;

		struct vmap_area *va, *nva;
		list_for_each_entry_safe(va, nva, &tmp_list, list) {
			if (!n_decay--)
				break;
			list_del_init(&va->list);
			merge_or_add_vmap_area(va, &decay_root, &decay_list);
		}

		/* What is left goes back as the pool. */
		if (!list_empty(&tmp_list)) {
			spin_lock(&vn->pool_lock);
			list_replace_init(&tmp_list, &vn->pool[i].head);
			WRITE_ONCE(vn->pool[i].len, pool_len);
			spin_unlock(&vn->pool_lock);
		}
	}

	reclaim_list_global(&decay_list);
}

static unsigned long vmap_node_shrink_count(struct shrinker *shrink, struct shrink_control *sc)
{
	unsigned long count = 0;

	(void)shrink;
	(void)sc;
	for (unsigned int i = 0; i < vmap_node_count; i++)
		for (unsigned int j = 0; j < MAX_VA_SIZE_PAGES; j++)
			count += READ_ONCE(vmap_node_array[i].pool[j].len);

	return count ? count : SHRINK_RESULT_EMPTY;
}

static unsigned long vmap_node_shrink_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	(void)shrink;
	(void)sc;
	mutex_lock(&vmap_purge_mutex);
	for (unsigned int i = 0; i < vmap_node_count; i++)
		decay_va_pool_node(&vmap_node_array[i], true);
	mutex_unlock(&vmap_purge_mutex);

	return SHRINK_RESULT_STOP;
}

/* ---- Start-up ---- */

void vmap_init_area_cache(void)
{
	vmap_area_cache = kmem_cache_create("vmap_area", sizeof(struct vmap_area), alignof(struct vmap_area),
					    SLAB_PANIC, nullptr);
}

static void init_rb_list(struct rb_list *l)
{
	l->root = RB_ROOT;
	INIT_LIST_HEAD(&l->head);
	spin_lock_init(&l->lock);
}

void vmap_init_nodes(void)
{
	unsigned int n = num_possible_cpus();

	if (n > VMAP_MAX_NODES)
		n = VMAP_MAX_NODES;
	if (n < 1)
		n = 1;

	if (n > 1) {
		auto *vn = static_cast<struct vmap_node *>(kmalloc_array(n, sizeof(struct vmap_node), GFP_NOWAIT));
		if (vn) {
			vmap_node_zone_size = VMAP_NODE_ZONE_SIZE;
			vmap_node_count = n;
			vmap_node_array = vn;
		} else {
			pr_err("Failed to allocate an array. Disable a node layer\n");
		}
	}

	for (unsigned int i = 0; i < vmap_node_count; i++) {
		struct vmap_node *vn = &vmap_node_array[i];

		for (unsigned int j = 0; j < MAX_VA_SIZE_PAGES; j++) {
			INIT_LIST_HEAD(&vn->pool[j].head);
			WRITE_ONCE(vn->pool[j].len, 0);
		}
		spin_lock_init(&vn->pool_lock);
		vn->skip_populate = false;
		init_rb_list(&vn->busy);
		init_rb_list(&vn->lazy);
		INIT_LIST_HEAD(&vn->purge_list);
		INIT_WORK(&vn->purge_work, purge_vmap_node);
		vn->nr_purged = 0;
	}
}

static void add_free_range(unsigned long start, unsigned long end)
{
	auto *free = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cache, GFP_NOWAIT));
	if (WARN_ON_ONCE(!free))
		return;

	free->va_start = start;
	free->va_end = end;
	insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
}

void vmap_init_free_space(struct vm_struct *early_list)
{
	unsigned long vmap_start = 1;
	const unsigned long vmap_end = ULONG_MAX;

	/* The early areas become busy. */
	for (struct vm_struct *tmp = early_list; tmp; tmp = tmp->next) {
		auto *va = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cache, GFP_NOWAIT));
		if (WARN_ON_ONCE(!va))
			continue;

		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;

		struct vmap_node *vn = addr_to_node(va->va_start);
		insert_vmap_area(va, &vn->busy.root, &vn->busy.head);
	}

	/* Everything around them is free:
	 *  -|-----|.....|-----|-----|-----|.....|-
	 *   | busy|free | busy| busy| busy|free |  */
	for (struct vm_struct *tmp = early_list; tmp; tmp = tmp->next) {
		unsigned long start = (unsigned long)tmp->addr;

		if (vmap_start != start)
			add_free_range(vmap_start, start);
		vmap_start = start + tmp->size;
	}

	if (vmap_end != vmap_start)
		add_free_range(vmap_start, vmap_end);

	vmap_ready = true;
}

void vmap_register_shrinker(void)
{
	vmap_node_shrinker = shrinker_alloc(0, "vmap-node");
	if (!vmap_node_shrinker) {
		pr_err("Failed to allocate vmap-node shrinker!\n");
		return;
	}

	vmap_node_shrinker->count_objects = vmap_node_shrink_count;
	vmap_node_shrinker->scan_objects = vmap_node_shrink_scan;
	shrinker_register(vmap_node_shrinker);
}

/* ---- Congruent area groups for the per-CPU allocator ---- */

/* The highest free block starting at or below addr. */
static struct vmap_area *pvm_find_va_enclose_addr(unsigned long addr)
{
	struct vmap_area *va = nullptr;
	struct rb_node *n = free_vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *tmp = rb_entry(n, &vmap_area::rb_node);

		if (tmp->va_start <= addr) {
			va = tmp;
			if (tmp->va_end >= addr)
				break;
			n = n->rb_right;
		} else {
			n = n->rb_left;
		}
	}

	return va;
}

/*
 * Walking down the free list from *va (inclusive): the top of the first
 * block that still has aligned room below the end of the vmalloc range;
 * that block is left in *va. 0 when there is none.
 */
static unsigned long pvm_determine_end_from_reverse(struct vmap_area **va, unsigned long align)
{
	unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);

	if (likely(*va)) {
		for (struct list_head *p = &(*va)->list; p != &free_vmap_area_list; p = p->prev) {
			*va = list_entry(p, &vmap_area::list);

			unsigned long addr = (*va)->va_end & ~(align - 1);
			if (addr > vmalloc_end)
				addr = vmalloc_end;
			if ((*va)->va_start < addr)
				return addr;
		}
	}

	return 0;
}

struct vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms, size_t align)
{
	const unsigned long vmalloc_start = ALIGN(VMALLOC_START, align);
	const unsigned long vmalloc_end = VMALLOC_END & ~(align - 1);
	struct vmap_area **vas, *va;
	struct vm_struct **vms;
	int area, area2, last_area, term_area;
	unsigned long base, start, size, end, last_end;
	bool purged = false;

	BUG_ON(!align || (align & 4095) || (align & (align - 1)));
	for (last_area = 0, area = 0; area < nr_vms; area++) {
		start = offsets[area];
		end = start + sizes[area];

		BUG_ON(!IS_ALIGNED(offsets[area], align));
		BUG_ON(!IS_ALIGNED(sizes[area], align));

		/* The area with the highest offset is placed first. */
		if (start > offsets[last_area])
			last_area = area;

		for (area2 = area + 1; area2 < nr_vms; area2++) {
			unsigned long start2 = offsets[area2];
			unsigned long end2 = start2 + sizes[area2];

			BUG_ON(start2 < end && start < end2);
		}
	}
	last_end = offsets[last_area] + sizes[last_area];

	if (vmalloc_end - vmalloc_start < last_end) {
		WARN_ON(true);
		return nullptr;
	}

	vms = static_cast<struct vm_struct **>(kcalloc(nr_vms, sizeof(vms[0]), GFP_KERNEL));
	vas = static_cast<struct vmap_area **>(kcalloc(nr_vms, sizeof(vas[0]), GFP_KERNEL));
	if (!vas || !vms)
		goto err_free2;

	for (area = 0; area < nr_vms; area++) {
		vas[area] = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cache, GFP_KERNEL));
		vms[area] = static_cast<struct vm_struct *>(kzalloc(sizeof(struct vm_struct), GFP_KERNEL));
		if (!vas[area] || !vms[area])
			goto err_free;
	}

retry:
	spin_lock(&vmap_free_lock);

	/* Scan down from the top of the range, starting with the highest area. */
	area = term_area = last_area;
	start = offsets[area];
	end = start + sizes[area];

	va = pvm_find_va_enclose_addr(vmalloc_end);
	base = pvm_determine_end_from_reverse(&va, align) - end;

	while (true) {
		/* base may have wrapped below 0: compare with last_end added. */
		if (base + last_end < vmalloc_start + last_end)
			goto overflow;

		if (!va)
			goto overflow;

		/* The area reaches past its block: move base down. */
		if (base + end > va->va_end) {
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}

		/* The area starts below its block: try the block before. */
		if (base + start < va->va_start) {
			va = rb_entry_safe(rb_prev(&va->rb_node), &vmap_area::rb_node);
			base = pvm_determine_end_from_reverse(&va, align) - end;
			term_area = area;
			continue;
		}

		/* This one fits: on to the previous area, until all fit at base. */
		area = (area + nr_vms - 1) % nr_vms;
		if (area == term_area)
			break;

		start = offsets[area];
		end = start + sizes[area];
		va = pvm_find_va_enclose_addr(base + end);
	}

	/* Take every area out of the free tree. */
	for (area = 0; area < nr_vms; area++) {
		start = base + offsets[area];
		size = sizes[area];

		va = pvm_find_va_enclose_addr(start);
		if (WARN_ON_ONCE(!va))
			goto recovery;

		if (WARN_ON_ONCE(va_clip(&free_vmap_area_root, &free_vmap_area_list, va, start, size)))
			goto recovery;

		va = vas[area];
		va->va_start = start;
		va->va_end = start + size;
	}

	spin_unlock(&vmap_free_lock);

	for (area = 0; area < nr_vms; area++) {
		struct vmap_node *vn = addr_to_node(vas[area]->va_start);
		struct vm_struct *vm = vms[area];

		spin_lock(&vn->busy.lock);
		insert_vmap_area(vas[area], &vn->busy.root, &vn->busy.head);
		vm->flags = VM_VMALLOC;
		vm->addr = (void *)vas[area]->va_start;
		vm->size = va_size(vas[area]);
		vm->requested_size = vm->size;
		vm->caller = reinterpret_cast<const void *>(&pcpu_get_vm_areas);
		vas[area]->vm = vm;
		spin_unlock(&vn->busy.lock);
	}

	kfree(vas);
	return vms;

recovery:
	/* The areas taken so far go back; their records are used up by the merge. */
	while (area--) {
		merge_or_add_vmap_area_augment(vas[area], &free_vmap_area_root, &free_vmap_area_list);
		vas[area] = nullptr;
	}

overflow:
	spin_unlock(&vmap_free_lock);
	if (!purged) {
		reclaim_and_purge_vmap_areas();
		purged = true;

		for (area = 0; area < nr_vms; area++) {
			if (vas[area])
				continue;
			vas[area] = static_cast<struct vmap_area *>(kmem_cache_zalloc(vmap_area_cache, GFP_KERNEL));
			if (!vas[area])
				goto err_free;
		}
		goto retry;
	}

err_free:
	for (area = 0; area < nr_vms; area++) {
		if (vas[area])
			kmem_cache_free(vmap_area_cache, vas[area]);
		kfree(vms[area]);
	}
err_free2:
	kfree(vas);
	kfree(vms);
	return nullptr;
}

void pcpu_free_vm_areas(struct vm_struct **vms, int nr_vms)
{
	for (int i = 0; i < nr_vms; i++)
		free_vm_area(vms[i]);
	kfree(vms);
}
