// kmalloc, caches, sheaves and kvmalloc on the running allocator.
#include <climits>

#include <asm/page_types.h>
#include <vorex/errno.h>
#include <vorex/idr.h>
#include <vorex/maple_tree.h>
#include <vorex/xarray.h>
#include <vorex/mm.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>
#include <vorex/vmstat.h>

#include "../../../mm/slab.h"
#include "../ktest.h"

static const unsigned int class_sizes[] = {8, 16, 32, 64, 96, 128, 192, 256, 512, 1024, 2048, 4096, 8192};

// Free pages with the per-CPU page lists given back, so counts compare.
static unsigned long free_pages_now(void)
{
	drain_all_pages(nullptr);
	return global_zone_page_state(NR_FREE_PAGES);
}

static bool filled_with(const void *p, size_t n, u8 v)
{
	const u8 *b = static_cast<const u8 *>(p);
	for (size_t i = 0; i < n; i++)
		if (b[i] != v)
			return false;
	return true;
}

// Every class: objects of the class size, filled and read back intact,
// power-of-two classes aligned to their size, 96 to 32 and 192 to 64.
KTEST(slab_api, kmalloc_every_class)
{
	for (unsigned int c : class_sizes) {
		void *objs[16];
		unsigned int align = c == 96 ? 32 : c == 192 ? 64 : c;
		for (unsigned int i = 0; i < 16; i++) {
			objs[i] = kmalloc(c, GFP_KERNEL);
			KT_ASSERT(objs[i]);
			KT_EXPECT_EQ(ksize(objs[i]), c);
			KT_EXPECT_EQ((unsigned long)objs[i] % align, 0);
			memset(objs[i], 0x40 + i, c);
		}
		for (unsigned int i = 0; i < 16; i++) {
			KT_EXPECT(filled_with(objs[i], c, 0x40 + i));
			kfree(objs[i]);
		}
	}
	const struct {
		size_t size;
		unsigned int cls;
	} cases[] = {{1, 8}, {8, 8}, {9, 16}, {64, 64}, {65, 96}, {96, 96}, {97, 128}, {192, 192}, {193, 256}, {8192, 8192}};
	for (auto &t : cases) {
		void *p = kmalloc(t.size, GFP_KERNEL);
		KT_ASSERT(p);
		KT_EXPECT_EQ(ksize(p), t.cls);
		KT_EXPECT_EQ(kmalloc_size_roundup(t.size), t.cls);
		kfree(p);
	}
}

// Large blocks are compound pages of the covering order.
KTEST(slab_api, kmalloc_large_blocks)
{
	const struct {
		size_t size;
		unsigned int order;
	} cases[] = {{8193, 2}, {16384, 2}, {16385, 3}, {100000, 5}};
	for (auto &t : cases) {
		u8 *p = static_cast<u8 *>(kmalloc(t.size, GFP_KERNEL));
		KT_ASSERT(p);
		struct page *page = virt_to_page(p);
		KT_EXPECT_EQ((unsigned long)p % PAGE_SIZE, 0);
		KT_EXPECT(PageLargeKmalloc(page));
		KT_EXPECT_EQ(compound_order(page), t.order);
		KT_EXPECT_EQ(ksize(p), PAGE_SIZE << t.order);
		KT_EXPECT_EQ(kmalloc_size_roundup(t.size), PAGE_SIZE << t.order);
		memset(p, 0x5a, t.size);
		KT_EXPECT(filled_with(p, t.size, 0x5a));
		kfree(p);
		KT_EXPECT(!PageLargeKmalloc(page));
	}
}

// kmalloc(0) is the zero-size pointer, and freeing it does nothing.
KTEST(slab_api, kmalloc_zero)
{
	void *p = kmalloc(0, GFP_KERNEL);
	KT_EXPECT(p == ZERO_SIZE_PTR);
	KT_EXPECT_EQ((unsigned long)p, 16);
	KT_EXPECT_EQ(ksize(p), 0);
	kfree(p);
	KT_EXPECT_EQ(kmalloc_size_roundup(0), 0);
}

// Kinds: DMA and reclaimable requests come from their own caches.
KTEST(slab_api, kmalloc_kinds)
{
	void *n = kmalloc(64, GFP_KERNEL);
	void *d = kmalloc(64, GFP_KERNEL | __GFP_DMA | __GFP_RECLAIMABLE);
	void *r = kmalloc(64, GFP_KERNEL | __GFP_RECLAIMABLE);
	KT_ASSERT(n && d && r);
	KT_EXPECT(virt_to_slab(n)->slab_cache == kmalloc_caches[KMALLOC_NORMAL][6]);
	KT_EXPECT(virt_to_slab(d)->slab_cache == kmalloc_caches[KMALLOC_DMA][6]);
	KT_EXPECT(virt_to_slab(r)->slab_cache == kmalloc_caches[KMALLOC_RECLAIM][6]);
	KT_EXPECT(strcmp(kmalloc_caches[KMALLOC_DMA][6]->name, "dma-kmalloc-64") == 0);
	KT_EXPECT(strcmp(kmalloc_caches[KMALLOC_RECLAIM][1]->name, "kmalloc-rcl-96") == 0);
	KT_EXPECT(strcmp(kmalloc_caches[KMALLOC_NORMAL][10]->name, "kmalloc-1k") == 0);
	kfree(n);
	kfree(d);
	kfree(r);
}

// krealloc: shrinking keeps the object (zeroing the tail with __GFP_ZERO),
// growing moves the data, 0 frees, NULL allocates.
KTEST(slab_api, krealloc_table)
{
	u8 *p = static_cast<u8 *>(kmalloc(100, GFP_KERNEL));
	KT_ASSERT(p);
	memset(p, 0x11, 128);
	u8 *q = static_cast<u8 *>(krealloc(p, 50, GFP_KERNEL | __GFP_ZERO));
	KT_EXPECT(q == p);
	KT_EXPECT(filled_with(q, 50, 0x11));
	KT_EXPECT(filled_with(q + 50, 128 - 50, 0));
	q = static_cast<u8 *>(krealloc(q, 128, GFP_KERNEL));
	KT_EXPECT(q == p);
	u8 *r = static_cast<u8 *>(krealloc(q, 300, GFP_KERNEL));
	KT_ASSERT(r);
	KT_EXPECT(r != q);
	KT_EXPECT(filled_with(r, 50, 0x11));
	KT_EXPECT_EQ(ksize(r), 512);
	u8 *big = static_cast<u8 *>(krealloc(r, 20000, GFP_KERNEL));
	KT_ASSERT(big);
	KT_EXPECT(filled_with(big, 50, 0x11));
	KT_EXPECT(PageLargeKmalloc(virt_to_page(big)));
	KT_EXPECT(krealloc(big, 0, GFP_KERNEL) == ZERO_SIZE_PTR);
	void *fresh = krealloc(nullptr, 24, GFP_KERNEL);
	KT_EXPECT(fresh && ksize(fresh) == 32);
	kfree(fresh);
}

// Caches of one geometry share a record; the last destroy frees it.
KTEST(slab_api, merge_a_b)
{
	struct kmem_cache *a = kmem_cache_create("a", 40, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("b", 40, 0, 0, nullptr);
	KT_ASSERT(a && b);
	KT_EXPECT(a == b);
	KT_EXPECT_EQ(a->refcount, 2);
	kmem_cache_destroy(b);
	KT_EXPECT_EQ(a->refcount, 1);
	void *o = kmem_cache_alloc(a, GFP_KERNEL);
	KT_EXPECT(o != nullptr);
	kmem_cache_free(a, o);

	// A constructor or a different accounting flag makes a cache of its own.
	struct kmem_cache *c = kmem_cache_create("c", 40, 0, SLAB_ACCOUNT, nullptr);
	KT_EXPECT(c && c != a);
	kmem_cache_destroy(c);
	kmem_cache_destroy(a);
}

static void ctor_fill(void *p)
{
	memset(p, 0xc7, 40);
}

// Allocated and freed objects come back to the page allocator after a shrink.
KTEST(slab_api, shrink_returns_pages)
{
	struct kmem_cache *s = kmem_cache_create("ktest_shrink", 200, 0, 0, ctor_fill);
	KT_ASSERT(s);
	static void *objs[2000];
	unsigned long base = free_pages_now();
	for (unsigned int i = 0; i < 2000; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KT_ASSERT(objs[i]);
		KT_EXPECT(filled_with(objs[i], 40, 0xc7));
	}
	KT_EXPECT(free_pages_now() < base);
	for (unsigned int i = 0; i < 2000; i++)
		kmem_cache_free(s, objs[i]);
	KT_EXPECT_EQ(kmem_cache_shrink(s), 0);
	KT_EXPECT_EQ(free_pages_now(), base);
	kmem_cache_destroy(s);
}

// A cache with a live object in a partial slab is not released.
KTEST(slab_api, destroy_with_live_objects)
{
	struct kmem_cache *s = kmem_cache_create("ktest_live", 64, 0, SLAB_NO_MERGE, nullptr);
	KT_ASSERT(s);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	KT_ASSERT(o);
	kmem_cache_destroy(s);
	// Still usable memory: the cache record and its slab stay.
	kmem_cache_free(s, o);
}

// Slabs of a type-safe cache go back only after a grace period.
KTEST(slab_api, typesafe_by_rcu_pages_after_barrier)
{
	struct kmem_cache *s = kmem_cache_create("ktest_rcu", 512, 0, SLAB_TYPESAFE_BY_RCU, nullptr);
	KT_ASSERT(s);
	static void *objs[256];
	unsigned long base = free_pages_now();
	for (unsigned int i = 0; i < 256; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KT_ASSERT(objs[i]);
	}
	for (unsigned int i = 0; i < 256; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_shrink(s);
	KT_EXPECT(free_pages_now() < base);
	rcu_barrier();
	KT_EXPECT_EQ(free_pages_now(), base);
	kmem_cache_destroy(s);
}

static struct kmem_cache *sheaf_cache(unsigned int capacity)
{
	struct kmem_cache_args args = {};
	args.sheaf_capacity = capacity;
	return __kmem_cache_create_args("ktest_sheaf", 48, &args, 0);
}

// Prefilled sheaves: normal ones fill to capacity, oversize ones hold
// exactly what was asked, refills past the capacity replace the sheaf.
KTEST(slab_api, sheaves_prefill)
{
	struct kmem_cache *s = sheaf_cache(8);
	KT_ASSERT(s);
	KT_EXPECT(s->cpu_sheaves != nullptr);
	KT_EXPECT_EQ(s->sheaf_capacity, 8);

	struct slab_sheaf *sh = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 5);
	KT_ASSERT(sh);
	KT_EXPECT_EQ(kmem_cache_sheaf_size(sh), 8);
	void *o = kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, sh);
	KT_EXPECT(o && virt_to_slab(o)->slab_cache == s);
	KT_EXPECT_EQ(kmem_cache_sheaf_size(sh), 7);
	kmem_cache_free(s, o);

	KT_EXPECT_EQ(kmem_cache_refill_sheaf(s, GFP_KERNEL, &sh, 20), 0);
	KT_EXPECT_EQ(kmem_cache_sheaf_size(sh), 20);
	KT_EXPECT_EQ(sh->capacity, 20);
	KT_EXPECT_EQ(kmem_cache_refill_sheaf(s, GFP_KERNEL, nullptr, 1), -EINVAL);
	kmem_cache_return_sheaf(s, GFP_KERNEL, sh);

	struct slab_sheaf *big = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 30);
	KT_ASSERT(big);
	KT_EXPECT_EQ(kmem_cache_sheaf_size(big), 30);
	while (kmem_cache_sheaf_size(big))
		kmem_cache_free(s, kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, big));
	KT_EXPECT(kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, big) == nullptr);
	kmem_cache_return_sheaf(s, GFP_KERNEL, big);

	// An empty normal sheaf returned to a CPU without a spare becomes the spare.
	struct slab_sheaf *e = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 0);
	KT_ASSERT(e);
	while (kmem_cache_sheaf_size(e))
		kmem_cache_free(s, kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, e));
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	struct slab_sheaf *old_spare = pcs->spare;
	pcs->spare = nullptr;
	kmem_cache_return_sheaf(s, GFP_KERNEL, e);
	KT_EXPECT(pcs->spare == e);
	KT_EXPECT_EQ(kmem_cache_sheaf_size(e), 0);
	if (old_spare) {
		sheaf_flush_unused(s, old_spare);
		free_empty_sheaf(s, old_spare);
	}
	kmem_cache_destroy(s);
}

// Frees past a full main and spare with ten full sheaves in the barn give
// the spare's objects back to the slabs and reuse it as main.
KTEST(slab_api, sheaves_barn_limit)
{
	struct kmem_cache *s = sheaf_cache(4);
	KT_ASSERT(s);
	static void *objs[200];
	for (unsigned int i = 0; i < 200; i++) {
		objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KT_ASSERT(objs[i]);
	}
	// 4 in main, 4 in spare, 40 in ten barn sheaves: 48 frees fill them all.
	for (unsigned int i = 0; i < 48; i++)
		kmem_cache_free(s, objs[i]);
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	struct node_barn *barn = get_node(s, 0)->barn;
	KT_EXPECT_EQ(pcs->main->size, 4);
	KT_ASSERT(pcs->spare);
	KT_EXPECT_EQ(pcs->spare->size, 4);
	KT_EXPECT_EQ(barn->nr_full, MAX_FULL_SHEAVES);
	struct slab_sheaf *old_spare = pcs->spare;
	kmem_cache_free(s, objs[48]);
	KT_EXPECT(pcs->main == old_spare);
	KT_EXPECT_EQ(pcs->main->size, 1);
	KT_EXPECT_EQ(barn->nr_full, MAX_FULL_SHEAVES);
	for (unsigned int i = 49; i < 200; i++)
		kmem_cache_free(s, objs[i]);
	kmem_cache_destroy(s);
}

// Objects freed after a grace period through a cache with sheaves are back
// once the barrier has run.
KTEST(slab_api, kfree_rcu_through_sheaves)
{
	struct kmem_cache *s = sheaf_cache(4);
	KT_ASSERT(s);
	struct obj {
		struct rcu_head rcu;
		long v[4];
	};
	for (unsigned int i = 0; i < 10; i++) {
		auto *o = static_cast<struct obj *>(kmem_cache_alloc(s, GFP_KERNEL));
		KT_ASSERT(o);
		kfree_rcu(o, rcu);
	}
	kvfree_rcu_barrier();
	KT_EXPECT(this_cpu_ptr(s->cpu_sheaves)->rcu_free == nullptr);
	kmem_cache_destroy(s);

	// A kmalloc object (no sheaves) goes through call_rcu, headless through a wait.
	auto *k = static_cast<struct obj *>(kmalloc(sizeof(struct obj), GFP_KERNEL));
	KT_ASSERT(k);
	kfree_rcu(k, rcu);
	void *h = kmalloc(24, GFP_KERNEL);
	KT_ASSERT(h);
	kfree_rcu_mightsleep(h);
	rcu_barrier();
}

// kvmalloc: kmalloc when it can; past the largest block only a caller that
// may sleep goes on to vmalloc.
KTEST(slab_api, kvmalloc_fallback)
{
	void *small = kvmalloc(1000, GFP_KERNEL);
	KT_EXPECT(small && !is_vmalloc_addr(small));
	kvfree(small);

	u8 *mid = static_cast<u8 *>(kvmalloc(1 << 20, GFP_KERNEL));
	KT_ASSERT(mid);
	memset(mid, 0x33, 1 << 20);
	KT_EXPECT(filled_with(mid, 1 << 20, 0x33));
	kvfree(mid);

	size_t huge = (PAGE_SIZE << 10) + PAGE_SIZE;
	KT_EXPECT(kvmalloc(huge, GFP_NOWAIT) == nullptr);
	KT_EXPECT(kvmalloc((size_t)INT_MAX + 1, GFP_KERNEL | __GFP_NOWARN) == nullptr);
}

// Freeing the object that heads its free list again stops the system.
KTEST_FLAGS(slab_api, double_free, KTEST_FATAL)
{
	struct kmem_cache *s = kmem_cache_create("ktest_double_free", 128, 0, SLAB_NO_MERGE, nullptr);
	KT_ASSERT(s);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	KT_ASSERT(o);
	kmem_cache_free(s, o);
	kmem_cache_free(s, o);
	KT_EXPECT(!"the second free returned");
}

// The maple tree (nodes reserved through sheaves), the XArray and the IDR
// on the real allocator: what they store reads back, and destroying them
// gives their nodes back.
KTEST(slab_api, library_trees)
{
	DEFINE_MTREE(mt);
	for (unsigned long i = 0; i < 2000; i++)
		KT_ASSERT(mtree_store_range(&mt, i * 10, i * 10 + 5, xa_mk_value(i), GFP_KERNEL) == 0);
	for (unsigned long i = 0; i < 2000; i++) {
		KT_EXPECT(mtree_load(&mt, i * 10 + 3) == xa_mk_value(i));
		KT_EXPECT(mtree_load(&mt, i * 10 + 7) == nullptr);
	}
	mtree_destroy(&mt);

	DEFINE_XARRAY(xa);
	for (unsigned long i = 0; i < 5000; i++)
		KT_ASSERT(!xa_is_err(xa_store(&xa, i * 7, xa_mk_value(i), GFP_KERNEL)));
	for (unsigned long i = 0; i < 5000; i++)
		KT_EXPECT(xa_load(&xa, i * 7) == xa_mk_value(i));
	xa_destroy(&xa);

	DEFINE_IDR(idr);
	static int marks[1000];
	for (int i = 0; i < 1000; i++)
		KT_ASSERT(idr_alloc(&idr, &marks[i], 0, 0, GFP_KERNEL) == i);
	for (int i = 0; i < 1000; i++)
		KT_EXPECT(idr_find(&idr, i) == &marks[i]);
	idr_destroy(&idr);
}
