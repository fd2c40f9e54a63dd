/*
 * Cache creation above the object allocator: the list of caches, merging a
 * new cache into a compatible one, destruction, the kmalloc caches and
 * their size classes, bucket sets, and small services (object size,
 * sensitive free, free-order shuffling, diagnostics).
 */
#include <vorex/bug.h>
#include <vorex/cpu.h>
#include <vorex/err.h>
#include <vorex/init.h>
#include <vorex/kasprintf.h>
#include <vorex/list.h>
#include <vorex/minmax.h>
#include <vorex/mm.h>
#include <vorex/mutex.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/random.h>
#include <vorex/rcupdate.h>
#include <vorex/sched/debug.h>
#include <vorex/slab.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>
#include <asm/pgtable.h>

#include "slab.h"
#include "slab_common.h"

enum slab_state slab_state;
LIST_HEAD(slab_caches);
DEFINE_MUTEX(slab_mutex);
struct kmem_cache *kmem_cache;

kmem_buckets kmalloc_caches[NR_KMALLOC_TYPES] __ro_after_init;
static struct kmem_cache *kmem_buckets_cache __ro_after_init;

/* Set by "slab_nomerge": every creation makes a new cache. */
static bool slab_nomerge;

static int __init setup_slab_nomerge(char *str)
{
	slab_nomerge = true;
	return 1;
}

static int __init setup_slab_merge(char *str)
{
	slab_nomerge = false;
	return 1;
}

__setup_param("slab_nomerge", slab_nomerge, setup_slab_nomerge, 0);
__setup_param("slub_nomerge", slub_nomerge, setup_slab_nomerge, 0);
__setup_param("slab_merge", slab_merge, setup_slab_merge, 0);
__setup_param("slub_merge", slub_merge, setup_slab_merge, 0);

bool slab_is_available(void)
{
	return slab_state >= UP;
}

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

static slab_merge_view merge_view(const struct kmem_cache *s)
{
	return {s->flags, s->size, s->ctor != nullptr, s->usersize, s->cpu_sheaves != nullptr, s->refcount};
}

bool slab_unmergeable(struct kmem_cache *s)
{
	return slab_view_unmergeable(merge_view(s), slab_nomerge);
}

/*
 * The oldest cache a new one of this geometry can share. The list holds the
 * newest cache first, so it is walked backwards.
 */
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor)
		return nullptr;
	flags = kmem_cache_flags(flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;

	size = ALIGN(size, sizeof(void *));
	align = calculate_alignment(flags, align, size, cache_line_size());
	size = ALIGN(size, align);

	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_view_mergeable_with(merge_view(s), slab_nomerge, size, align, flags))
			return s;
	}
	return nullptr;
}

static struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align,
					     slab_flags_t flags, void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);

	if (!s)
		return nullptr;
	if (sysfs_slab_alias(s, name))
		pr_err("SLUB: Unable to add cache alias %s to sysfs\n", name);
	s->refcount++;
	/* The shared cache now also holds the larger object. */
	s->object_size = max(s->object_size, size);
	s->inuse = max(s->inuse, ALIGN(size, sizeof(void *)));
	return s;
}

static struct kmem_cache *create_cache(const char *name, unsigned int object_size,
				       struct kmem_cache_args *args, slab_flags_t flags)
{
	struct kmem_cache *s;
	int err;

	/* A free-pointer offset only for type-safe caches, inside the object, aligned. */
	err = -EINVAL;
	if (args->use_freeptr_offset &&
	    (args->freeptr_offset >= object_size || !(flags & SLAB_TYPESAFE_BY_RCU) ||
	     !IS_ALIGNED(args->freeptr_offset, sizeof(void *))))
		goto out;

	err = -ENOMEM;
	s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_KERNEL));
	if (!s)
		goto out;
	err = do_kmem_cache_create(s, name, object_size, args, flags);
	if (err)
		goto out_free_cache;

	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;

out_free_cache:
	kmem_cache_free(kmem_cache, s);
out:
	return static_cast<struct kmem_cache *>(ERR_PTR(err));
}

struct kmem_cache *__kmem_cache_create_args(const char *name, unsigned int object_size,
					    struct kmem_cache_args *args, slab_flags_t flags)
{
	static struct kmem_cache_args none;
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err;

	if (!args)
		args = &none;

	cpus_read_lock();
	mutex_lock(&slab_mutex);

	flags &= ~SLAB_DEBUG_FLAGS;
	if (flags & ~SLAB_CREATE_MASK) {
		err = -EINVAL;
		goto out_unlock;
	}

	/* A user window must lie inside the object. */
	if (WARN_ON(!args->usersize && args->useroffset) || WARN_ON(object_size < args->usersize) ||
	    WARN_ON(object_size - args->usersize < args->useroffset))
		args->usersize = args->useroffset = 0;

	if (!args->usersize && !args->sheaf_capacity)
		s = __kmem_cache_alias(name, object_size, args->align, flags, args->ctor);
	if (s)
		goto out_unlock;

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}

	args->align = calculate_alignment(flags, args->align, object_size, cache_line_size());
	s = create_cache(cache_name, object_size, args, flags);
	if (IS_ERR(s)) {
		err = PTR_ERR(s);
		kfree_const(cache_name);
		s = nullptr;
	}

out_unlock:
	mutex_unlock(&slab_mutex);
	cpus_read_unlock();

	if (!s) {
		if (flags & SLAB_PANIC)
			panic("%s: Failed to create slab '%s'. Error %d\n", __func__, name, err);
		pr_warn("%s(%s) failed with error %d\n", __func__, name, err);
		dump_stack();
	}
	return s;
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	int err;

	if (IS_ERR_OR_NULL(s))
		return;

	/* Objects freed after a grace period must be back in their slabs first. */
	kvfree_rcu_barrier_on_cache(s);
	defer_free_barrier();

	cpus_read_lock();
	mutex_lock(&slab_mutex);

	s->refcount--;
	if (s->refcount) {
		mutex_unlock(&slab_mutex);
		cpus_read_unlock();
		return;
	}

	err = __kmem_cache_shutdown(s);
	WARN(err, "%s %s: Slab cache still has objects when called from %pS", __func__, s->name,
	     (void *)_RET_IP_);
	list_del(&s->list);

	mutex_unlock(&slab_mutex);
	cpus_read_unlock();

	if (slab_state >= FULL)
		sysfs_slab_unlink(s);

	/* A cache with live objects is never released. */
	if (err)
		return;

	if (s->flags & SLAB_TYPESAFE_BY_RCU)
		rcu_barrier();

	if (slab_state >= FULL)
		sysfs_slab_release(s);
	else
		slab_kmem_cache_release(s);
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	return __kmem_cache_shrink(s);
}

/* kmalloc caches. */

#define KMALLOC_NAMES(sfx)                                                                      \
	{                                                                                       \
		"kmalloc-" sfx, "kmalloc-rcl-" sfx, "dma-kmalloc-" sfx, "kmalloc-cg-" sfx,      \
			"kmalloc-no-objext-" sfx                                                \
	}

const struct kmalloc_info_struct kmalloc_info[] __initconst = {
	{KMALLOC_NAMES("0"), 0},	{KMALLOC_NAMES("96"), 96},     {KMALLOC_NAMES("192"), 192},
	{KMALLOC_NAMES("8"), 8},	{KMALLOC_NAMES("16"), 16},     {KMALLOC_NAMES("32"), 32},
	{KMALLOC_NAMES("64"), 64},	{KMALLOC_NAMES("128"), 128},   {KMALLOC_NAMES("256"), 256},
	{KMALLOC_NAMES("512"), 512},	{KMALLOC_NAMES("1k"), 1024},   {KMALLOC_NAMES("2k"), 2048},
	{KMALLOC_NAMES("4k"), 4096},	{KMALLOC_NAMES("8k"), 8192},   {KMALLOC_NAMES("16k"), 16384},
	{KMALLOC_NAMES("32k"), 32768},	{KMALLOC_NAMES("64k"), 65536}, {KMALLOC_NAMES("128k"), 131072},
	{KMALLOC_NAMES("256k"), 262144}, {KMALLOC_NAMES("512k"), 524288}, {KMALLOC_NAMES("1M"), 1048576},
	{KMALLOC_NAMES("2M"), 2097152}, {KMALLOC_NAMES("4M"), 4194304}, {KMALLOC_NAMES("8M"), 8388608},
	{KMALLOC_NAMES("16M"), 16777216}, {KMALLOC_NAMES("32M"), 33554432},
};

/* The size-to-index table is fixed at build time: nothing to adjust at boot. */
void __init setup_kmalloc_cache_index_table(void)
{
}

/* The kmalloc cache for a request of 1 to KMALLOC_MAX_CACHE_SIZE bytes. */
struct kmem_cache *kmalloc_slab(size_t size, kmem_buckets *b, gfp_t flags, unsigned long caller)
{
	unsigned int index = kmalloc_index(size);

	if (!b)
		b = &kmalloc_caches[kmalloc_type(flags)];
	return (*b)[index];
}

size_t kmalloc_size_roundup(size_t size)
{
	if (size && size <= KMALLOC_MAX_CACHE_SIZE) {
		struct kmem_cache *s = kmalloc_slab(size, nullptr, GFP_KERNEL, 0);
		return s ? s->object_size : 0;
	}
	if (size && size <= KMALLOC_MAX_SIZE)
		return PAGE_SIZE << slab_page_order(size);
	return size;
}

static void __init create_boot_cache_args(struct kmem_cache *s, const char *name, unsigned int size,
					  slab_flags_t flags, unsigned int useroffset, unsigned int usersize)
{
	struct kmem_cache_args kmem_args = {};
	unsigned int align = ARCH_KMALLOC_MINALIGN;
	int err;

	/* kmalloc objects are aligned to the largest power of two dividing their size. */
	if (flags & SLAB_KMALLOC)
		align = max(align, 1U << (__builtin_ffs(size) - 1));
	kmem_args.align = calculate_alignment(flags, align, size, cache_line_size());
	kmem_args.useroffset = useroffset;
	kmem_args.usersize = usersize;

	err = do_kmem_cache_create(s, name, size, &kmem_args, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	/* Not merged with anything while the system starts. */
	s->refcount = -1;
}

void __init create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
			      unsigned int useroffset, unsigned int usersize)
{
	create_boot_cache_args(s, name, size, flags, useroffset, usersize);
}

static struct kmem_cache *__init create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags)
{
	struct kmem_cache *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_NOWAIT));

	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags | SLAB_KMALLOC, 0, size);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

void __init new_kmalloc_cache(int idx, enum kmalloc_cache_type type)
{
	slab_flags_t flags = 0;
	unsigned int aligned_size = kmalloc_info[idx].size;

	if (type == KMALLOC_RECLAIM) {
		flags |= SLAB_RECLAIM_ACCOUNT;
	} else if (type == KMALLOC_CGROUP) {
		if (!memcg_kmem_online()) {
			kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
			return;
		}
		flags |= SLAB_ACCOUNT;
	} else if (type == KMALLOC_DMA) {
		flags |= SLAB_CACHE_DMA;
	} else if (type == KMALLOC_NO_OBJ_EXT) {
		kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
		return;
	} else {
		flags |= SLAB_NO_MERGE;
	}

	if (kmalloc_caches[type][idx])
		return;
	kmalloc_caches[type][idx] = create_kmalloc_cache(kmalloc_info[idx].name[type], aligned_size, flags);
}

void __init create_kmalloc_caches(void)
{
	for (unsigned int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		new_kmalloc_cache(1, static_cast<enum kmalloc_cache_type>(type));
		new_kmalloc_cache(2, static_cast<enum kmalloc_cache_type>(type));
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++)
			new_kmalloc_cache(i, static_cast<enum kmalloc_cache_type>(type));
	}
	/* From here on kmalloc works. */
	slab_state = UP;

	kmem_buckets_cache = kmem_cache_create("kmalloc_buckets", sizeof(kmem_buckets), 0, SLAB_NO_MERGE, nullptr);
}

/* Bucket sets: kmalloc-like caches of one user. */
kmem_buckets *kmem_buckets_create(const char *name, slab_flags_t flags, unsigned int useroffset,
				  unsigned int usersize, void (*ctor)(void *))
{
	unsigned long mask = 0;
	kmem_buckets *b;
	unsigned int idx;

	if (WARN_ON(!kmem_buckets_cache))
		return nullptr;

	b = static_cast<kmem_buckets *>(kmem_cache_alloc(kmem_buckets_cache, GFP_KERNEL | __GFP_ZERO));
	if (WARN_ON(!b))
		return nullptr;

	flags |= SLAB_NO_MERGE;

	for (idx = 0; idx < ARRAY_SIZE(kmalloc_caches[KMALLOC_NORMAL]); idx++) {
		struct kmem_cache *normal = kmalloc_caches[KMALLOC_NORMAL][idx];
		struct kmem_cache_args cache_args = {};
		unsigned int size, aligned_idx;
		const char *short_size;
		char *cache_name;

		if (!normal)
			continue;
		size = kmem_cache_size(normal);
		if (!size)
			continue;

		short_size = strchr(normal->name, '-');
		if (WARN_ON(!short_size))
			goto fail;

		if (useroffset < size) {
			cache_args.useroffset = useroffset;
			cache_args.usersize = min(size - useroffset, usersize);
		}
		cache_args.ctor = ctor;

		aligned_idx = kmalloc_index(size);
		if ((*b)[aligned_idx])
			continue;

		cache_name = kasprintf(GFP_KERNEL, "%s-%s", name, short_size + 1);
		if (WARN_ON(!cache_name))
			goto fail;
		(*b)[aligned_idx] = __kmem_cache_create_args(cache_name, size, &cache_args, flags);
		kfree(cache_name);
		if (WARN_ON(!(*b)[aligned_idx]))
			goto fail;
		mask |= 1UL << aligned_idx;
	}

	/* Classes of the same size share the one cache made for it. */
	for (idx = 0; idx < ARRAY_SIZE(kmalloc_caches[KMALLOC_NORMAL]); idx++) {
		struct kmem_cache *normal = kmalloc_caches[KMALLOC_NORMAL][idx];

		if (normal && kmem_cache_size(normal))
			(*b)[idx] = (*b)[kmalloc_index(kmem_cache_size(normal))];
	}
	return b;

fail:
	for (idx = 0; idx < ARRAY_SIZE(kmalloc_caches[KMALLOC_NORMAL]); idx++)
		if (mask & (1UL << idx))
			kmem_cache_destroy((*b)[idx]);
	kmem_cache_free(kmem_buckets_cache, b);
	return nullptr;
}

/* Object size and sensitive free. */

size_t __ksize(const void *object)
{
	struct page *page;

	if (unlikely(object == ZERO_SIZE_PTR))
		return 0;

	page = compound_head(virt_to_page(object));
	if (unlikely(!PageSlab(page))) {
		if (WARN_ON(!PageLargeKmalloc(page)))
			return 0;
		if (WARN_ON(object != page_address(page)))
			return 0;
		return PAGE_SIZE << compound_order(page);
	}

	struct kmem_cache *s = page_slab(page)->slab_cache;
	/* The free pointer lives after the object in these caches. */
	if (s->flags & (SLAB_STORE_USER | SLAB_TYPESAFE_BY_RCU))
		return s->inuse;
	return s->size;
}

size_t ksize(const void *objp)
{
	if (ZERO_OR_NULL_PTR(objp))
		return 0;
	return __ksize(objp);
}

void kfree_sensitive(const void *p)
{
	size_t ks;
	void *mem = const_cast<void *>(p);

	ks = ksize(mem);
	if (ks) {
		memset(mem, 0, ks);
		/* The zeroing must not be dropped as a store to memory about to be freed. */
		barrier_data(mem);
	}
	kfree(mem);
}

/* Randomised free order: a Fisher-Yates shuffle of the slot numbers. */

static void freelist_randomize(unsigned int *list, unsigned int count)
{
	unsigned int rand;
	unsigned int i;

	for (i = 0; i < count; i++)
		list[i] = i;

	for (i = count - 1; i > 0; i--) {
		rand = __get_random_u32_below(i + 1);
		swap(list[i], list[rand]);
	}
}

int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	if (count < 2 || cachep->random_seq)
		return 0;

	cachep->random_seq = static_cast<unsigned int *>(kcalloc(count, sizeof(unsigned int), gfp));
	if (!cachep->random_seq)
		return -ENOMEM;

	freelist_randomize(cachep->random_seq, count);
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *cachep)
{
	kfree(cachep->random_seq);
	cachep->random_seq = nullptr;
}

/* Diagnostics. */

bool kmem_dump_obj(void *object)
{
	struct kmem_obj_info kp = {};

	if ((unsigned long)object < PAGE_SIZE || !__virt_addr_valid((unsigned long)object))
		return false;
	struct slab *slab = virt_to_slab(object);
	if (!slab)
		return false;

	__kmem_obj_info(&kp, object, slab);
	if (kp.kp_slab_cache)
		pr_cont(" slab%s %s", "", kp.kp_slab_cache->name);
	else
		pr_cont(" slab%s", "");
	if (kp.kp_objp)
		pr_cont(" start %px", kp.kp_objp);
	if (kp.kp_data_offset)
		pr_cont(" data offset %lu", kp.kp_data_offset);
	if (kp.kp_objp) {
		unsigned long ptroffset = (unsigned long)((char *)object - (char *)kp.kp_objp - kp.kp_data_offset);
		pr_cont(" pointer offset %lu", ptroffset);
	}
	if (kp.kp_slab_cache && kp.kp_slab_cache->object_size)
		pr_cont(" size %u", kp.kp_slab_cache->object_size);
	if (kp.kp_ret)
		pr_cont(" allocated at %pS\n", kp.kp_ret);
	else
		pr_cont("\n");
	for (unsigned int i = 0; i < ARRAY_SIZE(kp.kp_stack); i++) {
		if (!kp.kp_stack[i])
			break;
		pr_info("    %pS\n", kp.kp_stack[i]);
	}
	if (kp.kp_free_stack[0])
		pr_cont(" Free path:\n");
	for (unsigned int i = 0; i < ARRAY_SIZE(kp.kp_free_stack); i++) {
		if (!kp.kp_free_stack[i])
			break;
		pr_info("    %pS\n", kp.kp_free_stack[i]);
	}
	return true;
}

struct kmem_cache *bpf_get_kmem_cache(u64 addr)
{
	void *p = reinterpret_cast<void *>(addr);

	if (!__virt_addr_valid((unsigned long)p))
		return nullptr;
	struct slab *slab = virt_to_slab(p);
	return slab ? slab->slab_cache : nullptr;
}

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

	flags &= ~GFP_SLAB_BUG_MASK;
	pr_warn("Unexpected gfp: %#x (%pGg). Fixing up to gfp: %#x (%pGg). Fix your code!\n", invalid_mask,
		&invalid_mask, flags, &flags);
	dump_stack();
	return flags;
}

/* Freeing after a grace period: sheaves batch what they can, RCU callbacks the rest. */

void kvfree_call_rcu(struct rcu_head *head, void *ptr)
{
	if (!is_vmalloc_addr(ptr)) {
		struct slab *slab = virt_to_slab(ptr);

		if (slab && slab->slab_cache->cpu_sheaves && __kfree_rcu_sheaf(slab->slab_cache, ptr))
			return;
	}

	if (head) {
		call_rcu(head, kvfree_rcu_cb);
		return;
	}

	/* Headless: the caller may sleep, so wait for the grace period here. */
	synchronize_rcu();
	kvfree(ptr);
}

void kvfree_rcu_barrier(void)
{
	flush_all_rcu_sheaves();
	rcu_barrier();
}

void kvfree_rcu_barrier_on_cache(struct kmem_cache *s)
{
	if (s->cpu_sheaves) {
		cpus_read_lock();
		flush_rcu_sheaves_on_cache(s);
		cpus_read_unlock();
		rcu_barrier();
	}
	/* Everything else went through call_rcu. */
	rcu_barrier();
}
