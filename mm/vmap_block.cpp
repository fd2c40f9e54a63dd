// vmap blocks: short-lived mappings of up to 64 pages carved out of per-CPU
// 4 MiB blocks without a vm_struct or a tree search. Space in a block only
// moves forward; unmapped pages stay dirty until a flush, and a block whose
// pages are all dirty goes back whole to the lazy purge.
#include <vorex/bitmap.h>
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/rculist.h>
#include <vorex/slab.h>
#include <vorex/smp.h>

#include "vmalloc_internal.h"
#include "vmalloc_pgtable.h"

DEFINE_PER_CPU(struct vmap_block_queue, vmap_block_queue);

/* Page-count order of a request: counts round up to a power of two. */
static unsigned int vb_order(unsigned int count)
{
	return count <= 1 ? 0 : fls(count - 1);
}

static unsigned long addr_to_vb_idx(unsigned long addr)
{
	return (addr - (VMALLOC_START & ~(VMAP_BLOCK_SIZE - 1))) / VMAP_BLOCK_SIZE;
}

/* The table of an address depends on the address only, not on the CPU that
 * made the block. */
struct xarray *addr_to_vb_xa(unsigned long addr)
{
	unsigned int cpu = (addr / VMAP_BLOCK_SIZE) % nr_cpu_ids;

	/* Every CPU below nr_cpu_ids is possible until CPUs are enumerated. */
	return &per_cpu(vmap_block_queue, cpu).vmap_blocks;
}

static void *vmap_block_vaddr(unsigned long va_start, unsigned long pages_off)
{
	unsigned long addr = va_start + (pages_off << PAGE_SHIFT);

	BUG_ON(addr_to_vb_idx(addr) != addr_to_vb_idx(va_start));
	return reinterpret_cast<void *>(addr);
}

static void *new_vmap_block(unsigned int order, gfp_t gfp_mask)
{
	struct vmap_block_queue *vbq;
	struct vmap_block *vb;
	struct vmap_area *va;
	struct xarray *xa;
	unsigned long vb_idx;
	int err;

	vb = static_cast<struct vmap_block *>(kmalloc(sizeof(*vb), gfp_mask & GFP_RECLAIM_MASK));
	if (unlikely(!vb))
		return ERR_PTR(-ENOMEM);

	va = alloc_vmap_area(VMAP_BLOCK_SIZE, VMAP_BLOCK_SIZE, VMALLOC_START, VMALLOC_END, 0, gfp_mask,
			     VMAP_FLAG_RAM | VMAP_FLAG_BLOCK, nullptr);
	if (IS_ERR(va)) {
		kfree(vb);
		return ERR_CAST(va);
	}

	BUG_ON(order >= 10);
	spin_lock_init(&vb->lock);
	vb->va = va;
	vb->free = VMAP_BBMAP_BITS - (1UL << order);
	vb->dirty = 0;
	vb->dirty_min = VMAP_BBMAP_BITS;
	vb->dirty_max = 0;
	bitmap_zero(vb->used_map, VMAP_BBMAP_BITS);
	bitmap_set(vb->used_map, 0, 1U << order);
	INIT_LIST_HEAD(&vb->free_list);
	vb->cpu = raw_smp_processor_id();

	xa = addr_to_vb_xa(va->va_start);
	vb_idx = addr_to_vb_idx(va->va_start);
	xa_lock(xa);
	err = __xa_insert(xa, vb_idx, vb, gfp_mask);
	xa_unlock(xa);
	if (err) {
		kfree(vb);
		/* Never mapped: straight back to the free space, no purge needed. */
		struct vmap_node *vn = addr_to_node(va->va_start);
		spin_lock(&vn->busy.lock);
		unlink_va(va, &vn->busy.root);
		spin_unlock(&vn->busy.lock);
		spin_lock(&vmap_free_lock);
		merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
		spin_unlock(&vmap_free_lock);
		return ERR_PTR(err);
	}

	vbq = per_cpu_ptr(&vmap_block_queue, vb->cpu);
	spin_lock(&vbq->lock);
	list_add_tail_rcu(&vb->free_list, &vbq->free);
	spin_unlock(&vbq->lock);
	return vmap_block_vaddr(va->va_start, 0);
}

static void vmap_block_free_rcu(struct rcu_head *head)
{
	kfree(container_of(head, &vmap_block::callback_head));
}

void free_vmap_block(struct vmap_block *vb)
{
	struct vmap_node *vn;
	void *tmp;

	tmp = xa_erase(addr_to_vb_xa(vb->va->va_start), addr_to_vb_idx(vb->va->va_start));
	BUG_ON(tmp != vb);

	vn = addr_to_node(vb->va->va_start);
	spin_lock(&vn->busy.lock);
	WARN_ON(RB_EMPTY_NODE(&vb->va->rb_node));
	if (!RB_EMPTY_NODE(&vb->va->rb_node))
		unlink_va(vb->va, &vn->busy.root);
	spin_unlock(&vn->busy.lock);

	/* Its TLB entries go with the next purge. */
	free_vmap_area_noflush(vb->va);
	call_rcu(&vb->callback_head, vmap_block_free_rcu);
}

bool purge_fragmented_block(struct vmap_block *vb, struct list_head *purge_list, bool force_purge)
{
	struct vmap_block_queue *vbq = per_cpu_ptr(&vmap_block_queue, vb->cpu);

	/* Some page still mapped, or fully dirty (vm_unmap_ram frees those). */
	if (vb->free + vb->dirty != VMAP_BBMAP_BITS || vb->dirty == VMAP_BBMAP_BITS)
		return false;
	if (!force_purge && vb->free >= VMAP_PURGE_THRESHOLD)
		return false;

	/* Written off: flushed whole and never allocated from again. */
	WRITE_ONCE(vb->free, 0);
	WRITE_ONCE(vb->dirty, VMAP_BBMAP_BITS);
	vb->dirty_min = 0;
	vb->dirty_max = VMAP_BBMAP_BITS;
	spin_lock(&vbq->lock);
	list_del_rcu(&vb->free_list);
	spin_unlock(&vbq->lock);
	list_add_tail(&vb->purge, purge_list);
	return true;
}

static void *vb_alloc(unsigned long size, gfp_t gfp_mask)
{
	struct vmap_block_queue *vbq;
	void *vaddr = nullptr;
	unsigned int order = vb_order(size >> PAGE_SHIFT);

	rcu_read_lock();
	vbq = raw_cpu_ptr(&vmap_block_queue);
	for (struct list_head *p = rcu_dereference(vbq->free.next); p != &vbq->free; p = rcu_dereference(p->next)) {
		struct vmap_block *vb = list_entry(p, &vmap_block::free_list);
		unsigned long pages_off;

		if (READ_ONCE(vb->free) < (1UL << order))
			continue;
		spin_lock(&vb->lock);
		if (vb->free < (1UL << order)) {
			spin_unlock(&vb->lock);
			continue;
		}
		pages_off = VMAP_BBMAP_BITS - vb->free;
		vaddr = vmap_block_vaddr(vb->va->va_start, pages_off);
		WRITE_ONCE(vb->free, vb->free - (1UL << order));
		bitmap_set(vb->used_map, pages_off, 1U << order);
		if (vb->free == 0) {
			spin_lock(&vbq->lock);
			list_del_rcu(&vb->free_list);
			spin_unlock(&vbq->lock);
		}
		spin_unlock(&vb->lock);
		break;
	}
	rcu_read_unlock();

	if (!vaddr)
		vaddr = new_vmap_block(order, gfp_mask);
	return vaddr;
}

static void vb_free(unsigned long addr, unsigned long size)
{
	unsigned int order = vb_order(size >> PAGE_SHIFT);
	unsigned long offset = (addr & (VMAP_BLOCK_SIZE - 1)) >> PAGE_SHIFT;
	struct vmap_block *vb = static_cast<struct vmap_block *>(xa_load(addr_to_vb_xa(addr), addr_to_vb_idx(addr)));

	spin_lock(&vb->lock);
	bitmap_clear(vb->used_map, offset, 1U << order);
	spin_unlock(&vb->lock);

	vunmap_range_noflush(addr, addr + size);

	spin_lock(&vb->lock);
	/* Stale in the TLB until the next flush of the dirty range. */
	vb->dirty_min = min(vb->dirty_min, offset);
	vb->dirty_max = max(vb->dirty_max, offset + (1UL << order));
	WRITE_ONCE(vb->dirty, vb->dirty + (1UL << order));
	if (vb->dirty == VMAP_BBMAP_BITS) {
		BUG_ON(vb->free);
		spin_unlock(&vb->lock);
		free_vmap_block(vb);
	} else {
		spin_unlock(&vb->lock);
	}
}

void vm_unmap_ram(const void *mem, unsigned int count)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr = reinterpret_cast<unsigned long>(mem);
	struct vmap_area *va;

	BUG_ON(!addr);
	BUG_ON(addr < VMALLOC_START);
	BUG_ON(addr > VMALLOC_END);
	BUG_ON(!IS_ALIGNED(addr, PAGE_SIZE));

	if (likely(count <= VMAP_MAX_ALLOC)) {
		vb_free(addr, size);
		return;
	}

	va = find_unlink_vmap_area(addr);
	if (WARN_ON_ONCE(!va))
		return;
	__vunmap_range_noflush(va->va_start, va->va_end);
	free_vmap_area_noflush(va);
}

void *vm_map_ram(struct page **pages, unsigned int count, int node)
{
	unsigned long size = (unsigned long)count << PAGE_SHIFT;
	unsigned long addr;
	void *mem;

	if (WARN_ON(!count))
		return nullptr;

	if (likely(count <= VMAP_MAX_ALLOC)) {
		mem = vb_alloc(size, GFP_KERNEL);
		if (IS_ERR(mem))
			return nullptr;
		addr = reinterpret_cast<unsigned long>(mem);
	} else {
		struct vmap_area *va = alloc_vmap_area(size, PAGE_SIZE, VMALLOC_START, VMALLOC_END, node, GFP_KERNEL,
						       VMAP_FLAG_RAM, nullptr);
		if (IS_ERR(va))
			return nullptr;
		addr = va->va_start;
		mem = reinterpret_cast<void *>(addr);
	}

	if (vmap_small_pages_range_noflush(addr, addr + size, PAGE_KERNEL, pages) < 0) {
		vm_unmap_ram(mem, count);
		return nullptr;
	}
	return mem;
}
