/*
 * Radix tree on the XArray's node layout: insertion, lookup, deletion with
 * shrinking, tags with upward propagation, chunk iteration, gang lookups,
 * the per-CPU node reserve and the IDR's free-slot search.
 *
 * Writers are serialised by the caller; readers may run under RCU. Removed
 * nodes are freed after a grace period, and a head node shrunk away keeps
 * the retry entry in slot 0 so lockless readers holding it start over.
 */
#include <vorex/errno.h>
#include <vorex/idr.h>
#include <vorex/init.h>
#include <vorex/cpuhotplug.h>
#include <vorex/percpu.h>
#include <vorex/radix-tree.h>
#include <vorex/slab.h>

struct kmem_cache *radix_tree_node_cachep;

/*
 * Each CPU's reserve of nodes. Its local lock is held from a successful
 * preload until the caller's insertion is done; nothing else touches a
 * CPU's reserve but that CPU (and the clean-up after it died).
 */
static DEFINE_PER_CPU(struct radix_tree_preload, radix_tree_preloads) = {
	__SPIN_LOCK_UNLOCKED(radix_tree_preloads.lock), 0, nullptr};

static inline struct radix_tree_preload *this_cpu_preloads(void) { return this_cpu_ptr(&radix_tree_preloads); }

static inline struct radix_tree_preload *cpu_preloads(unsigned int cpu)
{
	return per_cpu_ptr(&radix_tree_preloads, cpu);
}

static inline void preload_lock(void) { spin_lock(&this_cpu_preloads()->lock); }
static inline void preload_unlock(void) { spin_unlock(&this_cpu_preloads()->lock); }

/* No interrupt-context accounting exists yet: callers here never run in an interrupt. */
static inline bool radix_tree_in_interrupt(void) { return false; }

static inline void list_init(struct list_head *l)
{
	l->next = l;
	l->prev = l;
}

static inline bool list_is_empty(const struct list_head *l) { return l->next == l; }

/* ---- Entry and tag helpers --------------------------------------------------- */

static inline struct radix_tree_node *entry_to_node(void *ptr)
{
	return (struct radix_tree_node *)((unsigned long)ptr & ~RADIX_TREE_INTERNAL_NODE);
}

static inline void *node_to_entry(void *ptr)
{
	return (void *)((unsigned long)ptr | RADIX_TREE_INTERNAL_NODE);
}

static inline unsigned long shift_maxindex(unsigned int shift)
{
	return (RADIX_TREE_MAP_SIZE << shift) - 1;
}

static inline unsigned long node_maxindex(const struct radix_tree_node *node)
{
	return shift_maxindex(node->shift);
}

static inline unsigned long next_index(unsigned long index, const struct radix_tree_node *node,
				       unsigned long offset)
{
	return (index & ~node_maxindex(node)) + (offset << node->shift);
}

static inline gfp_t root_gfp_mask(const struct radix_tree_root *root)
{
	return root->xa_flags & RADIX_TREE_GFP_MASK;
}

static inline void tag_set(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__atomic_fetch_or(&node->tags[tag][0], 1UL << offset, __ATOMIC_RELAXED);
}

static inline void tag_clear(struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	__atomic_fetch_and(&node->tags[tag][0], ~(1UL << offset), __ATOMIC_RELAXED);
}

static inline bool tag_get(const struct radix_tree_node *node, unsigned int tag, unsigned int offset)
{
	return (READ_ONCE(node->tags[tag][0]) >> offset) & 1;
}

static inline void root_tag_set(struct radix_tree_root *root, unsigned int tag)
{
	root->xa_flags |= (gfp_t)(1U << (tag + ROOT_TAG_SHIFT));
}

static inline void root_tag_clear(struct radix_tree_root *root, unsigned int tag)
{
	root->xa_flags &= (gfp_t)~(1U << (tag + ROOT_TAG_SHIFT));
}

static inline void root_tag_clear_all(struct radix_tree_root *root)
{
	root->xa_flags &= (gfp_t)((1U << ROOT_TAG_SHIFT) - 1);
}

static inline bool root_tag_get(const struct radix_tree_root *root, unsigned int tag)
{
	return READ_ONCE(root->xa_flags) & (1U << (tag + ROOT_TAG_SHIFT));
}

static inline unsigned int root_tags_get(const struct radix_tree_root *root)
{
	return root->xa_flags >> ROOT_TAG_SHIFT;
}

static inline bool is_idr(const struct radix_tree_root *root) { return root->xa_flags & ROOT_IS_IDR; }

static inline bool any_tag_set(const struct radix_tree_node *node, unsigned int tag)
{
	return READ_ONCE(node->tags[tag][0]) != 0;
}

static inline void all_tag_set(struct radix_tree_node *node, unsigned int tag)
{
	WRITE_ONCE(node->tags[tag][0], ~0UL);
}

/* First tagged slot at or after offset, or RADIX_TREE_MAP_SIZE. */
static inline unsigned long radix_tree_find_next_bit(const struct radix_tree_node *node, unsigned int tag,
						     unsigned long offset)
{
	if (offset >= RADIX_TREE_MAP_SIZE)
		return RADIX_TREE_MAP_SIZE;
	unsigned long tmp = READ_ONCE(node->tags[tag][0]) >> offset;
	return tmp ? offset + __builtin_ctzl(tmp) : RADIX_TREE_MAP_SIZE;
}

static inline unsigned int iter_offset(const struct radix_tree_iter *iter)
{
	return (iter->index >> iter_shift(iter)) & RADIX_TREE_MAP_MASK;
}

static inline unsigned long get_slot_offset(const struct radix_tree_node *parent, void **slot)
{
	return slot - parent->slots;
}

static void set_iter_tags(struct radix_tree_iter *iter, const struct radix_tree_node *node, unsigned int offset,
			  unsigned int tag)
{
	if (!node) {
		iter->tags = 1;
		return;
	}
	iter->tags = READ_ONCE(node->tags[tag][0]) >> offset;
}

static unsigned int radix_tree_descend(const struct radix_tree_node *parent, struct radix_tree_node **nodep,
				       unsigned long index)
{
	unsigned int offset = (index >> parent->shift) & RADIX_TREE_MAP_MASK;
	void **entry = (void **)rcu_dereference(const_cast<struct radix_tree_node *>(parent)->slots[offset]);

	*nodep = (struct radix_tree_node *)entry;
	return offset;
}

/* Returns the shift a new top node would get, with the head and the largest index it covers. */
static unsigned int radix_tree_load_root(const struct radix_tree_root *root, struct radix_tree_node **nodep,
					 unsigned long *maxindex)
{
	struct radix_tree_node *node =
		(struct radix_tree_node *)rcu_dereference(const_cast<struct radix_tree_root *>(root)->xa_head);

	*nodep = node;
	if (likely(radix_tree_is_internal_node(node))) {
		node = entry_to_node(node);
		*maxindex = node_maxindex(node);
		return node->shift + RADIX_TREE_MAP_SHIFT;
	}
	*maxindex = 0;
	return 0;
}

/* ---- Node cache, allocation and freeing ----------------------------------------- */

static void radix_tree_node_ctor(void *arg)
{
	struct radix_tree_node *node = (struct radix_tree_node *)arg;

	__builtin_memset(node, 0, sizeof(*node));
	list_init(&node->private_list);
}

void radix_tree_node_rcu_free(struct rcu_head *head)
{
	struct radix_tree_node *node =
		(struct radix_tree_node *)((char *)head - offsetof(struct radix_tree_node, rcu_head));

	/* Back to the cache clean: the next user expects empty slots and tags. */
	__builtin_memset(node->slots, 0, sizeof(node->slots));
	__builtin_memset(node->tags, 0, sizeof(node->tags));
	list_init(&node->private_list);
	kmem_cache_free(radix_tree_node_cachep, node);
}

static inline void radix_tree_node_free(struct radix_tree_node *node)
{
	call_rcu(&node->rcu_head, radix_tree_node_rcu_free);
}

static struct radix_tree_node *radix_tree_node_alloc(gfp_t gfp_mask, struct radix_tree_node *parent,
						     struct radix_tree_root *root, unsigned int shift,
						     unsigned int offset, unsigned int count, unsigned int nr_values)
{
	struct radix_tree_node *ret = nullptr;

	if (!gfpflags_allow_blocking(gfp_mask) && !radix_tree_in_interrupt()) {
		struct radix_tree_preload *rtp;

		/*
		 * Try the cache first so the node is charged to the caller;
		 * fall back to the reserve filled by a preload.
		 */
		ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask | __GFP_NOWARN);
		if (ret)
			goto out;

		rtp = this_cpu_preloads();
		if (rtp->nr) {
			ret = rtp->nodes;
			rtp->nodes = ret->parent;
			rtp->nr--;
		}
		goto out;
	}
	ret = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
out:
	BUG_ON(radix_tree_is_internal_node(ret));
	if (ret) {
		ret->shift = (unsigned char)shift;
		ret->offset = (unsigned char)offset;
		ret->count = (unsigned char)count;
		ret->nr_values = (unsigned char)nr_values;
		ret->parent = parent;
		ret->array = root;
	}
	return ret;
}

/* ---- Preloading ----------------------------------------------------------------- */

/* Fills this CPU's reserve to nr nodes; on success returns 0 with the reserve lock held. */
static int __radix_tree_preload(gfp_t gfp_mask, unsigned int nr)
{
	struct radix_tree_preload *rtp;
	struct radix_tree_node *node;

	/* Reserved nodes may serve anybody: charge them to nobody in particular. */
	gfp_mask &= ~__GFP_ACCOUNT;

	preload_lock();
	rtp = this_cpu_preloads();
	while (rtp->nr < nr) {
		preload_unlock();
		node = (struct radix_tree_node *)kmem_cache_alloc(radix_tree_node_cachep, gfp_mask);
		if (node == nullptr)
			return -ENOMEM;
		preload_lock();
		rtp = this_cpu_preloads();
		if (rtp->nr < nr) {
			node->parent = rtp->nodes;
			rtp->nodes = node;
			rtp->nr++;
		} else {
			kmem_cache_free(radix_tree_node_cachep, node);
		}
	}
	return 0;
}

int radix_tree_preload(gfp_t gfp_mask)
{
	WARN_ON_ONCE(!gfpflags_allow_blocking(gfp_mask));
	return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
}

int radix_tree_maybe_preload(gfp_t gfp_mask)
{
	if (gfpflags_allow_blocking(gfp_mask))
		return __radix_tree_preload(gfp_mask, RADIX_TREE_PRELOAD_SIZE);
	preload_lock();
	return 0;
}

void radix_tree_preload_end(void) { preload_unlock(); }

void idr_preload(gfp_t gfp_mask)
{
	if (__radix_tree_preload(gfp_mask, IDR_PRELOAD_SIZE))
		preload_lock();
}

void idr_preload_end(void) { preload_unlock(); }

int radix_tree_cpu_dead(unsigned int cpu)
{
	struct radix_tree_preload *rtp = cpu_preloads(cpu);
	struct radix_tree_node *node;

	while (rtp->nr) {
		node = rtp->nodes;
		rtp->nodes = node->parent;
		node->parent = nullptr;
		kmem_cache_free(radix_tree_node_cachep, node);
		rtp->nr--;
	}
	return 0;
}

/* ---- Growing, shrinking and deleting nodes ---------------------------------------- */

/* Adds top nodes until index fits; returns the new top shift + 6, or -ENOMEM. */
static int radix_tree_extend(struct radix_tree_root *root, gfp_t gfp, unsigned long index, unsigned int shift)
{
	void *entry;
	unsigned int maxshift;

	maxshift = shift;
	while (index > shift_maxindex(maxshift))
		maxshift += RADIX_TREE_MAP_SHIFT;

	entry = rcu_dereference_protected(root->xa_head, true);
	if (!entry && (!is_idr(root) || root_tag_get(root, IDR_FREE)))
		goto out;

	do {
		struct radix_tree_node *node = radix_tree_node_alloc(gfp, nullptr, root, shift, 0, 1, 0);

		if (!node)
			return -ENOMEM;

		if (is_idr(root)) {
			all_tag_set(node, IDR_FREE);
			if (!root_tag_get(root, IDR_FREE)) {
				tag_clear(node, IDR_FREE, 0);
				root_tag_set(root, IDR_FREE);
			}
		} else {
			for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
				if (root_tag_get(root, tag))
					tag_set(node, tag, 0);
		}

		BUG_ON(shift > BITS_PER_LONG);
		if (radix_tree_is_internal_node(entry)) {
			entry_to_node(entry)->parent = node;
		} else if (xa_is_value(entry)) {
			node->nr_values = 1;
		}
		node->slots[0] = entry;
		entry = node_to_entry(node);
		rcu_assign_pointer(root->xa_head, entry);
		shift += RADIX_TREE_MAP_SHIFT;
	} while (shift <= maxshift);
out:
	return (int)(maxshift + RADIX_TREE_MAP_SHIFT);
}

/* Moves a single child in slot 0 of the head node up into the head. */
static bool radix_tree_shrink(struct radix_tree_root *root)
{
	bool shrunk = false;

	for (;;) {
		struct radix_tree_node *node = (struct radix_tree_node *)root->xa_head;
		struct radix_tree_node *child;

		if (!radix_tree_is_internal_node(node))
			break;
		node = entry_to_node(node);

		if (node->count != 1)
			break;
		child = (struct radix_tree_node *)node->slots[0];
		if (!child)
			break;
		if (!radix_tree_is_internal_node(child) && node->shift)
			break;
		/* An IDR keeps its bottom node: the entry in slot 0 may look internal. */
		if (!node->shift && is_idr(root))
			break;

		if (radix_tree_is_internal_node(child))
			entry_to_node(child)->parent = nullptr;

		rcu_assign_pointer(root->xa_head, (void *)child);
		if (is_idr(root) && !tag_get(node, IDR_FREE, 0))
			root_tag_clear(root, IDR_FREE);

		node->count = 0;
		if (!radix_tree_is_internal_node(child))
			rcu_assign_pointer(node->slots[0], RADIX_TREE_RETRY);

		WARN_ON_ONCE(!list_is_empty(&node->private_list));
		radix_tree_node_free(node);
		shrunk = true;
	}
	return shrunk;
}

/* Frees node and its ancestors while they are empty; shrinks the head. True if any node went. */
static bool delete_node(struct radix_tree_root *root, struct radix_tree_node *node)
{
	bool deleted = false;

	do {
		struct radix_tree_node *parent;

		if (node->count) {
			if (node_to_entry(node) == root->xa_head)
				deleted |= radix_tree_shrink(root);
			return deleted;
		}

		parent = node->parent;
		if (parent) {
			rcu_assign_pointer(parent->slots[node->offset], nullptr);
			parent->count--;
		} else {
			/* The IDR's root tag says whether there is free space: it stays. */
			if (!is_idr(root))
				root_tag_clear_all(root);
			rcu_assign_pointer(root->xa_head, nullptr);
		}

		WARN_ON_ONCE(!list_is_empty(&node->private_list));
		radix_tree_node_free(node);
		deleted = true;

		node = parent;
	} while (node);

	return deleted;
}

/* ---- Insertion and lookup ------------------------------------------------------------ */

static int __radix_tree_create(struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			       void ***slotp)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex;
	unsigned int shift, offset = 0;
	gfp_t gfp = root_gfp_mask(root);

	shift = radix_tree_load_root(root, &child, &maxindex);

	if (index > maxindex) {
		int error = radix_tree_extend(root, gfp, index, shift);

		if (error < 0)
			return error;
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)root->xa_head;
	}

	while (shift > 0) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return -ENOMEM;
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);
		slot = &node->slots[offset];
	}

	if (nodep)
		*nodep = node;
	if (slotp)
		*slotp = slot;
	return 0;
}

static inline int insert_entries(struct radix_tree_node *node, void **slot, void *item)
{
	if (*slot)
		return -EEXIST;
	rcu_assign_pointer(*slot, item);
	if (node) {
		node->count++;
		if (xa_is_value(item))
			node->nr_values++;
	}
	return 1;
}

int radix_tree_insert(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node;
	void **slot;
	int error;

	BUG_ON(radix_tree_is_internal_node(item));

	error = __radix_tree_create(root, index, &node, &slot);
	if (error)
		return error;

	error = insert_entries(node, slot, item);
	if (error < 0)
		return error;

	if (node) {
		unsigned int offset = (unsigned int)get_slot_offset(node, slot);

		BUG_ON(tag_get(node, 0, offset));
		BUG_ON(tag_get(node, 1, offset));
		BUG_ON(tag_get(node, 2, offset));
	} else {
		BUG_ON(root_tags_get(root));
	}
	return 0;
}

void *__radix_tree_lookup(const struct radix_tree_root *root, unsigned long index, struct radix_tree_node **nodep,
			  void ***slotp)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	void **slot;

restart:
	parent = nullptr;
	slot = const_cast<void **>(&root->xa_head);
	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		slot = parent->slots + offset;
		if (node == RADIX_TREE_RETRY)
			goto restart;
		if (parent->shift == 0)
			break;
	}

	if (nodep)
		*nodep = parent;
	if (slotp)
		*slotp = slot;
	return node;
}

void **radix_tree_lookup_slot(const struct radix_tree_root *root, unsigned long index)
{
	void **slot;

	if (!__radix_tree_lookup(root, index, nullptr, &slot))
		return nullptr;
	return slot;
}

void *radix_tree_lookup(const struct radix_tree_root *root, unsigned long index)
{
	return __radix_tree_lookup(root, index, nullptr, nullptr);
}

/* ---- Replacement and deletion --------------------------------------------------------- */

static void replace_slot(void **slot, void *item, struct radix_tree_node *node, int count, int values)
{
	if (node && (count || values)) {
		node->count = (unsigned char)(node->count + count);
		node->nr_values = (unsigned char)(node->nr_values + values);
	}
	rcu_assign_pointer(*slot, item);
}

static bool node_tag_get(const struct radix_tree_root *root, const struct radix_tree_node *node, unsigned int tag,
			 unsigned int offset)
{
	if (node)
		return tag_get(node, tag, offset);
	return root_tag_get(root, tag);
}

/* In an IDR a slot counts once it is allocated (not tagged free), whatever it holds. */
static int calculate_count(const struct radix_tree_root *root, struct radix_tree_node *node, void **slot,
			   void *item, void *old)
{
	if (is_idr(root)) {
		unsigned int offset = node ? (unsigned int)get_slot_offset(node, slot) : 0;
		bool free = node_tag_get(root, node, IDR_FREE, offset);

		if (!free)
			return 0;
		if (!old)
			return 1;
	}
	return !!item - !!old;
}

void __radix_tree_replace(struct radix_tree_root *root, struct radix_tree_node *node, void **slot, void *item)
{
	void *old = *slot;
	int values = !!xa_is_value(item) - !!xa_is_value(old);
	int count = calculate_count(root, node, slot, item, old);

	/* Only the head may be replaced without a node when counts change. */
	WARN_ON_ONCE(!node && (slot != &root->xa_head) && (count || values));
	replace_slot(slot, item, node, count, values);

	if (!node)
		return;
	delete_node(root, node);
}

void radix_tree_replace_slot(struct radix_tree_root *root, void **slot, void *item)
{
	__radix_tree_replace(root, nullptr, slot, item);
}

void radix_tree_iter_replace(struct radix_tree_root *root, const struct radix_tree_iter *iter, void **slot,
			     void *item)
{
	__radix_tree_replace(root, iter->node, slot, item);
}

static void node_tag_clear(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
			   unsigned int offset)
{
	while (node) {
		if (!tag_get(node, tag, offset))
			return;
		tag_clear(node, tag, offset);
		if (any_tag_set(node, tag))
			return;

		offset = node->offset;
		node = node->parent;
	}

	if (root_tag_get(root, tag))
		root_tag_clear(root, tag);
}

static void node_tag_set(struct radix_tree_root *root, struct radix_tree_node *node, unsigned int tag,
			 unsigned int offset)
{
	while (node) {
		if (tag_get(node, tag, offset))
			return;
		tag_set(node, tag, offset);
		offset = node->offset;
		node = node->parent;
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);
}

static bool __radix_tree_delete(struct radix_tree_root *root, struct radix_tree_node *node, void **slot)
{
	void *old = *slot;
	int values = xa_is_value(old) ? -1 : 0;
	unsigned int offset = node ? (unsigned int)get_slot_offset(node, slot) : 0;

	if (is_idr(root))
		node_tag_set(root, node, IDR_FREE, offset);
	else
		for (unsigned int tag = 0; tag < RADIX_TREE_MAX_TAGS; tag++)
			node_tag_clear(root, node, tag, offset);

	replace_slot(slot, nullptr, node, -1, values);
	return node && delete_node(root, node);
}

void radix_tree_iter_delete(struct radix_tree_root *root, struct radix_tree_iter *iter, void **slot)
{
	if (__radix_tree_delete(root, iter->node, slot))
		iter->index = iter->next_index;
}

void *radix_tree_delete_item(struct radix_tree_root *root, unsigned long index, void *item)
{
	struct radix_tree_node *node = nullptr;
	void **slot = nullptr;
	void *entry;

	entry = __radix_tree_lookup(root, index, &node, &slot);
	if (!slot)
		return nullptr;
	if (!entry &&
	    (!is_idr(root) || node_tag_get(root, node, IDR_FREE, node ? (unsigned int)get_slot_offset(node, slot) : 0)))
		return nullptr;

	if (item && entry != item)
		return nullptr;

	__radix_tree_delete(root, node, slot);
	return entry;
}

void *radix_tree_delete(struct radix_tree_root *root, unsigned long index)
{
	return radix_tree_delete_item(root, index, nullptr);
}

/* ---- Tags ------------------------------------------------------------------------------- */

void *radix_tree_tag_set(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	radix_tree_load_root(root, &node, &maxindex);
	BUG_ON(index > maxindex);

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
		BUG_ON(!node);

		if (!tag_get(parent, tag, offset))
			tag_set(parent, tag, offset);
	}

	if (!root_tag_get(root, tag))
		root_tag_set(root, tag);

	return node;
}

void *radix_tree_tag_clear(struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;
	unsigned int offset = 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return nullptr;

	parent = nullptr;

	while (radix_tree_is_internal_node(node)) {
		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);
	}

	if (node)
		node_tag_clear(root, parent, tag, offset);

	return node;
}

void radix_tree_iter_tag_clear(struct radix_tree_root *root, const struct radix_tree_iter *iter, unsigned int tag)
{
	node_tag_clear(root, iter->node, tag, iter_offset(iter));
}

int radix_tree_tag_get(const struct radix_tree_root *root, unsigned long index, unsigned int tag)
{
	struct radix_tree_node *node, *parent;
	unsigned long maxindex;

	if (!root_tag_get(root, tag))
		return 0;

	radix_tree_load_root(root, &node, &maxindex);
	if (index > maxindex)
		return 0;

	while (radix_tree_is_internal_node(node)) {
		unsigned int offset;

		parent = entry_to_node(node);
		offset = radix_tree_descend(parent, &node, index);

		if (!tag_get(parent, tag, offset))
			return 0;
		if (node == RADIX_TREE_RETRY)
			break;
	}

	return 1;
}

int radix_tree_tagged(const struct radix_tree_root *root, unsigned int tag)
{
	return root_tag_get(root, tag);
}

/* ---- Iteration -------------------------------------------------------------------------- */

void **radix_tree_iter_resume(void **slot, struct radix_tree_iter *iter)
{
	(void)slot;
	iter->index++;
	iter->next_index = iter->index;
	iter->tags = 0;
	return nullptr;
}

void **radix_tree_next_chunk(const struct radix_tree_root *root, struct radix_tree_iter *iter, unsigned flags)
{
	unsigned int tag = flags & RADIX_TREE_ITER_TAG_MASK;
	struct radix_tree_node *node, *child;
	unsigned long index, offset, maxindex;

	if ((flags & RADIX_TREE_ITER_TAGGED) && !root_tag_get(root, tag))
		return nullptr;

	/* next_index 0 after a nonzero index: the walk went past ULONG_MAX. */
	index = iter->next_index;
	if (!index && iter->index)
		return nullptr;

restart:
	radix_tree_load_root(root, &child, &maxindex);
	if (index > maxindex)
		return nullptr;
	if (!child)
		return nullptr;

	if (!radix_tree_is_internal_node(child)) {
		/* A single-slot tree: the head is the chunk. */
		iter->index = index;
		iter->next_index = maxindex + 1;
		iter->tags = 1;
		iter->node = nullptr;
		return const_cast<void **>(&root->xa_head);
	}

	do {
		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, index);

		if ((flags & RADIX_TREE_ITER_TAGGED) ? !tag_get(node, tag, (unsigned int)offset) : !child) {
			/* Nothing here for this walk: on to the next candidate slot of the node. */
			if (flags & RADIX_TREE_ITER_CONTIG)
				return nullptr;

			if (flags & RADIX_TREE_ITER_TAGGED) {
				offset = radix_tree_find_next_bit(node, tag, offset + 1);
			} else {
				while (++offset < RADIX_TREE_MAP_SIZE) {
					if (rcu_dereference(node->slots[offset]))
						break;
				}
			}
			index &= ~node_maxindex(node);
			index += offset << node->shift;
			/* Stepped past the last index. */
			if (!index)
				return nullptr;
			if (offset == RADIX_TREE_MAP_SIZE)
				goto restart;
			child = (struct radix_tree_node *)rcu_dereference(node->slots[offset]);
		}

		if (!child)
			goto restart;
		if (child == RADIX_TREE_RETRY)
			break;
	} while (node->shift && radix_tree_is_internal_node(child));

	iter->index = (index & ~node_maxindex(node)) + (offset << node->shift);
	iter->next_index = (index | node_maxindex(node)) + 1;
	iter->node = node;

	if (flags & RADIX_TREE_ITER_TAGGED)
		set_iter_tags(iter, node, (unsigned int)offset, tag);

	return node->slots + offset;
}

unsigned int radix_tree_gang_lookup(const struct radix_tree_root *root, void **results, unsigned long first_index,
				    unsigned int max_items)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_slot(slot, root, &iter, first_index) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_tag(const struct radix_tree_root *root, void **results,
					unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = rcu_dereference(*slot);
		if (!results[ret])
			continue;
		if (radix_tree_is_internal_node(results[ret])) {
			slot = radix_tree_iter_retry(&iter);
			continue;
		}
		if (++ret == max_items)
			break;
	}

	return ret;
}

unsigned int radix_tree_gang_lookup_tag_slot(const struct radix_tree_root *root, void ***results,
					     unsigned long first_index, unsigned int max_items, unsigned int tag)
{
	struct radix_tree_iter iter;
	void **slot;
	unsigned int ret = 0;

	if (unlikely(!max_items))
		return 0;

	radix_tree_for_each_tagged(slot, root, &iter, first_index, tag) {
		results[ret] = slot;
		if (++ret == max_items)
			break;
	}

	return ret;
}

/* ---- The IDR's free-slot search ---------------------------------------------------------- */

void **idr_get_free(struct radix_tree_root *root, struct radix_tree_iter *iter, gfp_t gfp, unsigned long max)
{
	struct radix_tree_node *node = nullptr, *child;
	void **slot = &root->xa_head;
	unsigned long maxindex, start = iter->next_index;
	unsigned int shift, offset = 0;

grow:
	shift = radix_tree_load_root(root, &child, &maxindex);
	if (!radix_tree_tagged(root, IDR_FREE))
		start = start > maxindex + 1 ? start : maxindex + 1;
	if (start > max)
		return (void **)ERR_PTR(-ENOSPC);

	if (start > maxindex) {
		int error = radix_tree_extend(root, gfp, start, shift);

		if (error < 0)
			return (void **)ERR_PTR(error);
		shift = (unsigned int)error;
		child = (struct radix_tree_node *)root->xa_head;
	}
	if (start == 0 && shift == 0)
		shift = RADIX_TREE_MAP_SHIFT;

	while (shift) {
		shift -= RADIX_TREE_MAP_SHIFT;
		if (child == nullptr) {
			/* A new node: every slot is free. */
			child = radix_tree_node_alloc(gfp, node, root, shift, offset, 0, 0);
			if (!child)
				return (void **)ERR_PTR(-ENOMEM);
			all_tag_set(child, IDR_FREE);
			rcu_assign_pointer(*slot, node_to_entry(child));
			if (node)
				node->count++;
		} else if (!radix_tree_is_internal_node(child)) {
			break;
		}

		node = entry_to_node(child);
		offset = radix_tree_descend(node, &child, start);
		if (!tag_get(node, IDR_FREE, offset)) {
			offset = (unsigned int)radix_tree_find_next_bit(node, IDR_FREE, offset + 1);
			start = next_index(start, node, offset);
			if (start > max || start == 0)
				return (void **)ERR_PTR(-ENOSPC);
			while (offset == RADIX_TREE_MAP_SIZE) {
				offset = node->offset + 1;
				node = node->parent;
				if (!node)
					goto grow;
				shift = node->shift;
			}
			child = (struct radix_tree_node *)node->slots[offset];
		}
		slot = &node->slots[offset];
	}

	iter->index = start;
	if (node)
		iter->next_index = 1 + (max < (start | node_maxindex(node)) ? max : (start | node_maxindex(node)));
	else
		iter->next_index = 1;
	iter->node = node;
	set_iter_tags(iter, node, offset, IDR_FREE);

	return slot;
}

static void radix_tree_free_nodes(struct radix_tree_node *node)
{
	unsigned int offset = 0;
	struct radix_tree_node *child = entry_to_node(node);

	for (;;) {
		void *entry = child->slots[offset];

		if (xa_is_node(entry) && child->shift) {
			child = entry_to_node(entry);
			offset = 0;
			continue;
		}
		offset++;
		while (offset == RADIX_TREE_MAP_SIZE) {
			struct radix_tree_node *old = child;

			offset = child->offset + 1;
			child = child->parent;
			WARN_ON_ONCE(!list_is_empty(&old->private_list));
			radix_tree_node_free(old);
			if (old == entry_to_node(node))
				return;
		}
	}
}

void idr_destroy(struct idr *idr)
{
	struct radix_tree_node *node = (struct radix_tree_node *)idr->idr_rt.xa_head;

	/* Unpublish first, so the grace period covers every reader that can still find a node. */
	rcu_assign_pointer(idr->idr_rt.xa_head, nullptr);
	if (radix_tree_is_internal_node(node))
		radix_tree_free_nodes(node);
	root_tag_set(&idr->idr_rt, IDR_FREE);
}

/* ---- Start-up ------------------------------------------------------------------------------ */

void __init radix_tree_init(void)
{
	BUILD_BUG_ON(RADIX_TREE_MAX_TAGS + ROOT_TAG_SHIFT > 32);
	BUILD_BUG_ON(ROOT_IS_IDR & RADIX_TREE_GFP_MASK);
	BUILD_BUG_ON((GFP_KERNEL | GFP_ATOMIC | __GFP_ACCOUNT) & ~RADIX_TREE_GFP_MASK);
	BUILD_BUG_ON(XA_CHUNK_SIZE > 255);
	radix_tree_node_cachep = kmem_cache_create("radix_tree_node", sizeof(struct radix_tree_node), 0,
						   SLAB_PANIC | SLAB_RECLAIM_ACCOUNT, radix_tree_node_ctor);
	BUG_ON(!radix_tree_node_cachep);
	int ret = cpuhp_setup_state_nocalls(CPUHP_RADIX_DEAD, "lib/radix:dead", nullptr, radix_tree_cpu_dead);
	WARN_ON(ret < 0);
}
