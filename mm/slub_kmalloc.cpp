/*
 * kmalloc: requests up to 8192 bytes from the size-class caches, larger
 * ones as whole compound pages; the lock-free kmalloc, kvmalloc with its
 * vmalloc fallback, the resizing functions, and the object queries used
 * by diagnostics and user-copy checks.
 */
#include <climits>

#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/slab.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>
#include <vorex/vmstat.h>

#include "slab.h"
#include "slab_common.h"

/* No debugging layer: creation flags pass unchanged, objects have no left red zone. */
slab_flags_t kmem_cache_flags(slab_flags_t flags, const char *name)
{
	return flags;
}

void *fixup_red_left(struct kmem_cache *s, void *p)
{
	return p;
}

/* The ordinary entry points never hand out the lock-free path's busy mark. */
static void *not_busy(void *p)
{
	return IS_ERR(p) ? nullptr : p;
}

static void large_kmalloc_account(struct page *page, unsigned int order, long sign)
{
	unsigned long flags;

	local_irq_save(flags);
	__mod_node_page_state(&contig_page_data, NR_SLAB_UNRECLAIMABLE_B, sign * (long)(PAGE_SIZE << order));
	local_irq_restore(flags);
}

static void *___kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	unsigned int order = slab_page_order(size);
	struct page *page;
	void *ptr = nullptr;

	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);

	flags |= __GFP_COMP;
	page = __alloc_frozen_pages_noprof(flags, order, node == NUMA_NO_NODE ? 0 : node, nullptr);
	if (page) {
		ptr = page_address(page);
		large_kmalloc_account(page, order, 1);
		__SetPageLargeKmalloc(page);
	}
	return ptr;
}

void *__kmalloc_large_noprof(size_t size, gfp_t flags)
{
	return ___kmalloc_large_node(size, flags, NUMA_NO_NODE);
}

void *__kmalloc_large_node_noprof(size_t size, gfp_t flags, int node)
{
	return ___kmalloc_large_node(size, flags, node);
}

void free_large_kmalloc(struct folio *folio, void *object)
{
	unsigned int order = folio_order(folio);
	struct page *page = &folio->page;

	if (!PageLargeKmalloc(page)) {
		WARN_ON_ONCE(1);
		dump_page(page, "Not a kmalloc allocation");
		return;
	}

	if (WARN_ON_ONCE(order == 0)) {
		static bool printed;

		if (!printed) {
			printed = true;
			pr_warn("object pointer: 0x%p\n", object);
		}
	}

	large_kmalloc_account(page, order, -1);
	__ClearPageLargeKmalloc(page);
	free_frozen_pages(page, order);
}

static __always_inline void *__do_kmalloc_node(size_t size, kmem_buckets *b, gfp_t flags, int node,
					       unsigned long caller)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return ___kmalloc_large_node(size, flags, node);

	if (unlikely(!size))
		return ZERO_SIZE_PTR;

	s = kmalloc_slab(size, b, flags, caller);
	if (unlikely(!s))
		return nullptr;
	return not_busy(slab_alloc_node(s, nullptr, flags, node, caller, size));
}

void *__kmalloc_noprof(size_t size, gfp_t flags)
{
	return __do_kmalloc_node(size, nullptr, flags, NUMA_NO_NODE, _RET_IP_);
}

void *__kmalloc_node_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node)
{
	return __do_kmalloc_node(size, b, flags, node, _RET_IP_);
}

void *__kmalloc_node_track_caller_noprof(size_t size, kmem_buckets *b, gfp_t flags, int node, unsigned long caller)
{
	return __do_kmalloc_node(size, b, flags, node, caller);
}

void *__kmalloc_cache_noprof(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	return not_busy(slab_alloc_node(s, nullptr, gfpflags, NUMA_NO_NODE, _RET_IP_, size));
}

void *__kmalloc_cache_node_noprof(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size)
{
	return not_busy(slab_alloc_node(s, nullptr, gfpflags, node, _RET_IP_, size));
}

/*
 * For any context, non-maskable interrupts included: never waits, never
 * takes large blocks. A busy slow path on this CPU is answered once from
 * the next size class.
 */
void *kmalloc_nolock_noprof(size_t size, gfp_t gfp_flags, int node)
{
	gfp_t alloc_gfp = __GFP_NOWARN | __GFP_NOMEMALLOC | gfp_flags;
	bool can_retry = true;
	struct kmem_cache *s;
	void *ret;

	if (unlikely(!size))
		return ZERO_SIZE_PTR;
	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return nullptr;

retry:
	s = kmalloc_slab(size, nullptr, alloc_gfp, _RET_IP_);
	if (!s || !(s->flags & SLAB_CMPXCHG_DOUBLE))
		return nullptr;

	if (in_nmi() && local_trylock_held(&this_cpu_ptr(s->cpu_slab)->lock))
		ret = ERR_PTR(-EBUSY);
	else
		ret = slab_alloc_nolock(s, alloc_gfp, node, _RET_IP_, size);

	if (ret == ERR_PTR(-EBUSY)) {
		if (!can_retry)
			return nullptr;
		can_retry = false;
		size = s->object_size + 1;
		if (size > KMALLOC_MAX_CACHE_SIZE)
			return nullptr;
		goto retry;
	}
	if (!ret)
		return nullptr;

	if (!slab_post_alloc_hook(s, nullptr, alloc_gfp, 1, &ret, slab_want_init_on_alloc(alloc_gfp, s), size))
		return nullptr;
	return ret;
}

/* kmalloc's share of a kvmalloc: above a page it must fail fast and quietly. */
static gfp_t kmalloc_gfp_adjust(gfp_t flags, size_t size)
{
	if (size > PAGE_SIZE) {
		flags |= __GFP_NOWARN;
		if (!(flags & __GFP_RETRY_MAYFAIL))
			flags &= ~__GFP_DIRECT_RECLAIM;
		flags &= ~__GFP_NOFAIL;
	}
	return flags;
}

void *__kvmalloc_node_noprof(size_t size, kmem_buckets *b, unsigned long align, gfp_t flags, int node)
{
	void *ret;

	ret = __do_kmalloc_node(size, b, kmalloc_gfp_adjust(flags, size), node, _RET_IP_);
	if (ret || size <= PAGE_SIZE)
		return ret;

	/* vmalloc may sleep. */
	if (!gfpflags_allow_blocking(flags))
		return nullptr;

	if (unlikely(size > INT_MAX)) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}

	return __vmalloc_node_range_noprof(size, align, VMALLOC_START, VMALLOC_END, flags, PAGE_KERNEL,
					   VM_HUGE_OK, node, __builtin_return_address(0));
}

static void *__do_krealloc(const void *p, size_t new_size, unsigned long align, gfp_t flags, int nid)
{
	size_t ks = 0;
	void *ret;

	if (likely(!ZERO_OR_NULL_PTR(p))) {
		struct page *page = compound_head(virt_to_page(p));

		if (PageSlab(page)) {
			ks = page_slab(page)->slab_cache->object_size;
		} else {
			ks = PAGE_SIZE << compound_order(page);
			WARN_ON(ks <= KMALLOC_MAX_CACHE_SIZE);
			WARN_ON(p != page_address(page));
		}

		bool other_node = nid != NUMA_NO_NODE && nid != 0 && (flags & __GFP_THISNODE);
		if (!other_node && new_size <= ks && IS_ALIGNED((unsigned long)p, align)) {
			if ((flags & __GFP_ZERO) || static_branch_unlikely(&init_on_alloc))
				memset(static_cast<char *>(const_cast<void *>(p)) + new_size, 0, ks - new_size);
			return const_cast<void *>(p);
		}
	}

	ret = __kmalloc_node_track_caller_noprof(new_size, nullptr, flags, nid, _RET_IP_);
	if (ret && p)
		memcpy(ret, p, min(ks, new_size));
	return ret;
}

void *krealloc_node_align_noprof(const void *p, size_t new_size, unsigned long align, gfp_t flags, int nid)
{
	void *ret;

	if (unlikely(!new_size)) {
		kfree(p);
		return ZERO_SIZE_PTR;
	}

	ret = __do_krealloc(p, new_size, align, flags, nid);
	if (ret && p != ret)
		kfree(p);
	return ret;
}

void *kvrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags, int nid)
{
	void *n;

	if (is_vmalloc_addr(p))
		return vrealloc_node_align_noprof(p, size, align, flags, nid);

	n = krealloc_node_align_noprof(p, size, align, kmalloc_gfp_adjust(flags, size), nid);
	if (!n) {
		n = __kvmalloc_node_noprof(size, nullptr, align, flags, nid);
		if (!n)
			return nullptr;
		if (p) {
			memcpy(n, p, min(size, ksize(p)));
			kfree(p);
		}
	}
	return n;
}

/* Diagnostics: where an object lies in its slab. */
void __kmem_obj_info(struct kmem_obj_info *kpp, void *object, struct slab *slab)
{
	struct kmem_cache *s = slab->slab_cache;
	char *base = static_cast<char *>(slab_address(slab));
	unsigned int index = obj_to_index(s, slab, object);
	char *objp = base + (size_t)s->size * index;

	kpp->kp_ptr = object;
	kpp->kp_slab = slab;
	kpp->kp_slab_cache = s;
	kpp->kp_objp = objp;
	kpp->kp_data_offset = 0;

	WARN_ON_ONCE(objp < base || objp >= base + (size_t)slab->objects * s->size ||
		     (size_t)(objp - base) % s->size);
}

/* A user copy of n bytes at ptr inside a slab must stay inside the cache's user window. */
void __check_heap_object(const void *ptr, unsigned long n, const struct slab *slab, bool to_user)
{
	struct kmem_cache *s = slab->slab_cache;
	const char *base = static_cast<const char *>(slab_address(slab));
	unsigned int offset;

	if ((const char *)ptr < base)
		usercopy_abort("SLUB object not in SLUB page?!", nullptr, to_user, 0, n);

	offset = (unsigned int)(((const char *)ptr - base) % s->size);
	if (offset >= s->useroffset && offset - s->useroffset <= s->usersize &&
	    n <= s->useroffset - offset + s->usersize)
		return;

	usercopy_abort("SLUB object", s->name, to_user, offset, n);
}
