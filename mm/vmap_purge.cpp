// Lazy purge of kernel virtual areas: freed areas wait in per-node lazy
// trees until a batch is taken off, the kernel TLB is flushed once for the
// span that covers them all, and each goes back to its node's size pool or
// to the global free tree.
#include <climits>

#include <asm/tlbflush.h>
#include <trace/events/vmalloc.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/mutex.h>
#include <vorex/printk.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>

#include "vmalloc_internal.h"

DEFINE_MUTEX(vmap_purge_mutex);
atomic_long_t vmap_lazy_pages;
DECLARE_WORK(vmap_drain_work, drain_vmap_area_work);

/* Nodes taken by the purge in progress; used only under vmap_purge_mutex. */
static unsigned long vmap_purge_node_mask[BITS_TO_LONGS(VMAP_MAX_NODES)];

static unsigned int vmap_node_index(struct vmap_node *vn)
{
	unsigned long i = (unsigned long)(vn - vmap_node_array);

	if (likely(i < vmap_node_count))
		return (unsigned int)i;
	WARN_ONCE(1, "An address 0x%p is out-of-bounds.\n", vn);
	return 0;
}

void reclaim_list_global(struct list_head *head)
{
	struct vmap_area *va, *n;

	if (list_empty(head))
		return;

	spin_lock(&vmap_free_lock);
	/* Each record's list link is taken over by the free list. */
	list_for_each_entry_safe(va, n, head, list)
		merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
	spin_unlock(&vmap_free_lock);
}

/* Pools an area of at most 256 pages; false when it is larger. */
static bool node_pool_add_va(struct vmap_node *n, struct vmap_area *va)
{
	unsigned long idx = (va_size(va) - 1) / 4096;

	if (idx >= MAX_VA_SIZE_PAGES)
		return false;

	struct vmap_pool *vp = &n->pool[idx];
	spin_lock(&n->pool_lock);
	list_add(&va->list, &vp->head);
	WRITE_ONCE(vp->len, vp->len + 1);
	spin_unlock(&n->pool_lock);

	return true;
}

void purge_vmap_node(struct work_struct *work)
{
	struct vmap_node *vn = container_of(work, &vmap_node::purge_work);
	unsigned long nr_purged_pages = 0;
	struct vmap_area *va, *n_va;
	LIST_HEAD(local_list);

	vn->nr_purged = 0;

	list_for_each_entry_safe(va, n_va, &vn->purge_list, list) {
		unsigned long nr = va_size(va) / 4096;
		unsigned int vn_id = decode_vn_id(va->flags);

		list_del_init(&va->list);

		nr_purged_pages += nr;
		vn->nr_purged++;

		if (is_vn_id_valid(vn_id) && !vn->skip_populate)
			if (node_pool_add_va(vn, va))
				continue;

		/* Back to the global free tree. */
		list_add(&va->list, &local_list);
	}

	atomic_long_sub(nr_purged_pages, &vmap_lazy_pages);

	reclaim_list_global(&local_list);
}

bool __purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full_pool_decay)
{
	unsigned long nr_purged_areas = 0;
	unsigned int nr_purge_helpers, nr_purge_nodes;

	for (unsigned long &w : vmap_purge_node_mask)
		w = 0;

	for (unsigned int i = 0; i < vmap_node_count; i++) {
		struct vmap_node *vn = &vmap_node_array[i];

		INIT_LIST_HEAD(&vn->purge_list);
		vn->skip_populate = full_pool_decay;
		decay_va_pool_node(vn, full_pool_decay);

		if (RB_EMPTY_ROOT(&vn->lazy.root))
			continue;

		spin_lock(&vn->lazy.lock);
		WRITE_ONCE(vn->lazy.root.rb_node, nullptr);
		list_replace_init(&vn->lazy.head, &vn->purge_list);
		spin_unlock(&vn->lazy.lock);

		/* The list is in address order: its ends bound the flush. */
		unsigned long first = list_first_entry(&vn->purge_list, &vmap_area::list)->va_start;
		unsigned long last = list_last_entry(&vn->purge_list, &vmap_area::list)->va_end;
		if (first < start)
			start = first;
		if (last > end)
			end = last;

		set_bit(vmap_node_index(vn), vmap_purge_node_mask);
	}

	nr_purge_nodes = 0;
	for (unsigned int i = 0; i < VMAP_MAX_NODES; i++)
		if (test_bit(i, vmap_purge_node_mask))
			nr_purge_nodes++;

	if (nr_purge_nodes > 0) {
		flush_tlb_kernel_range(start, end);

		/* One extra worker per further lazy limit pending, up to one per node. */
		unsigned long helpers = (unsigned long)atomic_long_read(&vmap_lazy_pages) / lazy_max_pages();
		if (helpers < 1)
			helpers = 1;
		if (helpers > nr_purge_nodes)
			helpers = nr_purge_nodes;
		nr_purge_helpers = (unsigned int)helpers - 1;

		for (unsigned int i = 0; i < VMAP_MAX_NODES; i++) {
			if (!test_bit(i, vmap_purge_node_mask))
				continue;
			struct vmap_node *vn = &vmap_node_array[i];

			if (nr_purge_helpers > 0) {
				INIT_WORK(&vn->purge_work, purge_vmap_node);

				if (i < nr_cpu_ids && cpumask_test_cpu(i, cpu_online_mask))
					queue_work_on((int)i, system_wq, &vn->purge_work);
				else
					schedule_work(&vn->purge_work);

				nr_purge_helpers--;
			} else {
				/* Not queued: the caller purges this node itself. */
				vn->purge_work.func = nullptr;
				purge_vmap_node(&vn->purge_work);
				nr_purged_areas += vn->nr_purged;
			}
		}

		for (unsigned int i = 0; i < VMAP_MAX_NODES; i++) {
			if (!test_bit(i, vmap_purge_node_mask))
				continue;
			struct vmap_node *vn = &vmap_node_array[i];

			if (vn->purge_work.func) {
				flush_work(&vn->purge_work);
				nr_purged_areas += vn->nr_purged;
			}
		}
	}

	trace_purge_vmap_area_lazy(start, end, (unsigned int)nr_purged_areas);
	return nr_purged_areas > 0;
}

void drain_vmap_area_work(struct work_struct *work)
{
	(void)work;
	mutex_lock(&vmap_purge_mutex);
	__purge_vmap_area_lazy(ULONG_MAX, 0, false);
	mutex_unlock(&vmap_purge_mutex);
}

static void free_purged_blocks(struct list_head *purge_list)
{
	struct vmap_block *vb, *n_vb;

	list_for_each_entry_safe(vb, n_vb, purge_list, purge) {
		list_del(&vb->purge);
		free_vmap_block(vb);
	}
}

void reclaim_and_purge_vmap_areas(void)
{
	mutex_lock(&vmap_purge_mutex);

	/* Blocks with no page mapped are written off whole, whatever they have left. */
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
		struct vmap_block *vb;
		LIST_HEAD(purge);

		rcu_read_lock();
		for (struct list_head *p = rcu_dereference(vbq->free.next); p != &vbq->free;
		     p = rcu_dereference(p->next)) {
			vb = list_entry(p, &vmap_block::free_list);
			unsigned long free = READ_ONCE(vb->free);
			unsigned long dirty = READ_ONCE(vb->dirty);

			if (free + dirty != VMAP_BBMAP_BITS || dirty == VMAP_BBMAP_BITS)
				continue;

			spin_lock(&vb->lock);
			purge_fragmented_block(vb, &purge, true);
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
		free_purged_blocks(&purge);
	}

	__purge_vmap_area_lazy(ULONG_MAX, 0, true);
	mutex_unlock(&vmap_purge_mutex);
}

void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	LIST_HEAD(purge_list);

	if (unlikely(!vmap_ready))
		return;

	mutex_lock(&vmap_purge_mutex);

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct vmap_block_queue *vbq = &per_cpu(vmap_block_queue, cpu);
		unsigned long idx;
		void *entry;

		rcu_read_lock();
		xa_for_each(&vbq->vmap_blocks, idx, entry) {
			auto *vb = static_cast<struct vmap_block *>(entry);
			spin_lock(&vb->lock);

			/*
			 * A block with nothing mapped and little left goes
			 * whole; otherwise its unmapped pages join the flush.
			 */
			if (!purge_fragmented_block(vb, &purge_list, false) && vb->dirty_max &&
			    vb->dirty != VMAP_BBMAP_BITS) {
				unsigned long va_start = vb->va->va_start;
				unsigned long s = va_start + (vb->dirty_min << 12);
				unsigned long e = va_start + (vb->dirty_max << 12);

				if (s < start)
					start = s;
				if (e > end)
					end = e;

				/* Clean once the flush below is done. */
				vb->dirty_min = VMAP_BBMAP_BITS;
				vb->dirty_max = 0;

				flush = 1;
			}
			spin_unlock(&vb->lock);
		}
		rcu_read_unlock();
	}
	free_purged_blocks(&purge_list);

	if (!__purge_vmap_area_lazy(start, end, false) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_mutex);
}

void vm_unmap_aliases(void) { _vm_unmap_aliases(ULONG_MAX, 0, 0); }
