/*
 * A cache's geometry and records at creation, giving idle memory back,
 * tearing a cache down, and bringing the allocator up at boot: the node
 * and cache-record caches made from static records, then the kmalloc
 * caches.
 */
#include <vorex/bug.h>
#include <vorex/cmdline.h>
#include <vorex/cpu.h>
#include <vorex/init.h>
#include <vorex/minmax.h>
#include <asm/irqflags.h>
#include <vorex/mutex.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/random.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>
#include <vorex/sprintf.h>
#include <vorex/string.h>

#include "slab.h"
#include "slab_common.h"

/* The caches of node records and of cache records (the latter in slab_common.cpp). */
struct kmem_cache *kmem_cache_node;

/* Boot settings of the order search. */
static int __init setup_slub_min_order(char *str)
{
	int v;

	get_option(&str, &v);
	slub_min_order = (unsigned int)v;
	if (slub_min_order > slub_max_order)
		slub_max_order = slub_min_order;
	return 1;
}

static int __init setup_slub_max_order(char *str)
{
	int v;

	get_option(&str, &v);
	slub_max_order = min((unsigned int)v, 10U);
	if (slub_min_order > slub_max_order)
		slub_min_order = slub_max_order;
	return 1;
}

static int __init setup_slub_min_objects(char *str)
{
	int v;

	get_option(&str, &v);
	slub_min_objects = (unsigned int)v;
	return 1;
}

__setup_param("slub_min_order=", slub_min_order, setup_slub_min_order, 0);
__setup_param("slab_min_order=", slab_min_order, setup_slub_min_order, 0);
__setup_param("slub_max_order=", slub_max_order, setup_slub_max_order, 0);
__setup_param("slab_max_order=", slab_max_order, setup_slub_max_order, 0);
__setup_param("slub_min_objects=", slub_min_objects, setup_slub_min_objects, 0);
__setup_param("slab_min_objects=", slab_min_objects, setup_slub_min_objects, 0);

/* Nodes with slab structures: node 0 only. */
static unsigned long slab_nodes;

static void init_kmem_cache_node(struct kmem_cache_node *n, struct node_barn *barn)
{
	spin_lock_init(&n->list_lock);
	n->nr_partial = 0;
	INIT_LIST_HEAD(&n->partial);
	n->barn = barn;
	if (barn)
		barn_init(barn);
}

/*
 * The node cache's own node record comes out of its first slab: nothing
 * else can allocate one yet.
 */
static void __init early_kmem_cache_node_alloc(int node)
{
	struct kmem_cache_node *n;
	struct slab *slab;

	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));

	slab = allocate_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!slab);

	n = static_cast<struct kmem_cache_node *>(slab->freelist);
	BUG_ON(!n);
	slab->freelist = get_freepointer(kmem_cache_node, n);
	slab->inuse = 1;
	kmem_cache_node->node[node] = n;
	init_kmem_cache_node(n, nullptr);

	set_bit(SL_partial, &slab->flags.f);
	list_add(&slab->slab_list, &n->partial);
	n->nr_partial++;
}

static void free_kmem_cache_nodes(struct kmem_cache *s)
{
	struct kmem_cache_node *n = s->node[0];

	if (!n)
		return;
	if (n->barn) {
		WARN_ON(n->barn->nr_full);
		WARN_ON(n->barn->nr_empty);
		kfree(n->barn);
		n->barn = nullptr;
	}
	s->node[0] = nullptr;
	kmem_cache_free(kmem_cache_node, n);
}

static bool init_kmem_cache_nodes(struct kmem_cache *s)
{
	struct node_barn *barn = nullptr;
	struct kmem_cache_node *n;

	if (slab_state == DOWN) {
		early_kmem_cache_node_alloc(0);
		return true;
	}

	if (s->cpu_sheaves) {
		barn = static_cast<struct node_barn *>(kmalloc(sizeof(*barn), GFP_KERNEL));
		if (!barn)
			return false;
	}

	n = static_cast<struct kmem_cache_node *>(kmem_cache_alloc_node(kmem_cache_node, GFP_KERNEL, 0));
	if (!n) {
		kfree(barn);
		return false;
	}
	init_kmem_cache_node(n, barn);
	s->node[0] = n;
	return true;
}

static bool alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	/* Aligned for the 16-byte compare-exchange of the free list and transaction id. */
	s->cpu_slab = static_cast<struct kmem_cache_cpu *>(
		__alloc_percpu(sizeof(struct kmem_cache_cpu), 2 * sizeof(void *)));
	if (!s->cpu_slab)
		return false;

	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

		local_trylock_init(&c->lock);
		c->tid = cpu;
	}
	return true;
}

static int init_percpu_sheaves(struct kmem_cache *s)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct slub_percpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);

		local_trylock_init(&pcs->lock);
		pcs->main = alloc_empty_sheaf(s, GFP_KERNEL);
		if (!pcs->main)
			return -ENOMEM;
	}
	return 0;
}

static void pcs_destroy(struct kmem_cache *s)
{
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		struct slub_percpu_sheaves *pcs = per_cpu_ptr(s->cpu_sheaves, cpu);

		if (!pcs->main)
			continue;
		/* A spare or RCU sheaf left here means a flush was missed: leave them alone. */
		WARN_ON(pcs->spare);
		WARN_ON(pcs->rcu_free);
		if (!WARN_ON(pcs->main->size)) {
			free_empty_sheaf(s, pcs->main);
			pcs->main = nullptr;
		}
	}
	free_percpu(s->cpu_sheaves);
	s->cpu_sheaves = nullptr;
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	if (s->cpu_sheaves)
		pcs_destroy(s);
	free_percpu(s->cpu_slab);
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

int do_kmem_cache_create(struct kmem_cache *s, const char *name, unsigned int size, struct kmem_cache_args *args,
			 slab_flags_t flags)
{
	int err = -EINVAL;

	s->name = name;
	s->size = s->object_size = size;
	s->flags = kmem_cache_flags(flags, s->name);
	get_random_bytes(&s->random, sizeof(s->random));
	s->align = args->align;
	s->ctor = args->ctor;
	s->useroffset = args->useroffset;
	s->usersize = args->usersize;

	if (!calculate_sizes(args, s))
		goto out;

	if (system_has_cmpxchg128 && !(s->flags & (SLAB_CONSISTENCY_CHECKS | SLAB_STORE_USER | SLAB_TRACE)))
		s->flags |= SLAB_CMPXCHG_DOUBLE;

	set_min_partial(s, (31 - __builtin_clz(s->size)) / 2);
	set_cpu_partial(s);

	if (args->sheaf_capacity && !(s->flags & SLAB_NO_SHEAVES_FLAGS)) {
		s->cpu_sheaves = static_cast<struct slub_percpu_sheaves *>(
			__alloc_percpu(sizeof(struct slub_percpu_sheaves), alignof(struct slub_percpu_sheaves)));
		if (!s->cpu_sheaves) {
			err = -ENOMEM;
			goto out;
		}
		s->sheaf_capacity = args->sheaf_capacity;
	}

	/* Caches made before kmalloc works get their free order in kmem_cache_init. */
	if (slab_state >= UP && init_cache_random_seq(s))
		goto out;

	if (!init_kmem_cache_nodes(s))
		goto out;

	if (!alloc_kmem_cache_cpus(s))
		goto out;

	if (s->cpu_sheaves) {
		err = init_percpu_sheaves(s);
		if (err)
			goto out;
	}

	/* The sysfs directory of the cache comes with sysfs; its aliases are saved meanwhile. */
	err = 0;

out:
	if (err)
		__kmem_cache_release(s);
	return err;
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	struct kmem_cache_node *n = get_node(s, 0);

	return !n || !n->nr_partial;
}

static void remove_partial(struct kmem_cache_node *n, struct slab *slab)
{
	list_del(&slab->slab_list);
	clear_bit(SL_partial, &slab->flags.f);
	n->nr_partial--;
}

/* Slabs with this many free objects or fewer are sorted to the front by a shrink. */
#define SHRINK_PROMOTE_MAX 32

int __kmem_cache_shrink(struct kmem_cache *s)
{
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	struct kmem_cache_node *n;
	struct slab *slab, *t;
	unsigned long flags;

	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();

	n = get_node(s, 0);
	if (!n)
		return 0;

	if (n->barn)
		barn_shrink(s, n->barn);

	INIT_LIST_HEAD(&discard);
	for (int i = 0; i < SHRINK_PROMOTE_MAX; i++)
		INIT_LIST_HEAD(promote + i);

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, t, &n->partial, slab_list) {
		int free = slab->objects - slab->inuse;

		/* Full slabs are never on a partial list. */
		BUG_ON(free <= 0);
		if (free == slab->objects) {
			remove_partial(n, slab);
			list_add(&slab->slab_list, &discard);
		} else if (free <= SHRINK_PROMOTE_MAX) {
			list_move(&slab->slab_list, promote + free - 1);
		}
	}
	/* The fullest slabs first, so that allocations use them up. */
	for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
		list_splice(promote + i, &n->partial);
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe(slab, t, &discard, slab_list)
		discard_slab(s, slab);
	return 0;
}

static void free_partial(struct kmem_cache *s, struct kmem_cache_node *n)
{
	LIST_HEAD(discard);
	struct slab *slab, *h;
	unsigned long flags;

	/*
	 * Interrupts may still be off for good while the system starts, so
	 * the interrupt state is saved and restored rather than required on.
	 */
	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, h, &n->partial, slab_list) {
		if (!slab->inuse) {
			remove_partial(n, slab);
			list_add(&slab->slab_list, &discard);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe(slab, h, &discard, slab_list)
		discard_slab(s, slab);
}

/* 0 when the cache holds no partial slab with objects in use; the caller holds the hot-plug lock. */
int __kmem_cache_shutdown(struct kmem_cache *s)
{
	struct kmem_cache_node *n;

	flush_all_cpus_locked(s);
	/* RCU sheaves queued by the flush must have come back. */
	if (s->cpu_sheaves)
		rcu_barrier();

	n = get_node(s, 0);
	if (!n)
		return 0;
	if (n->barn)
		barn_shrink(s, n->barn);
	free_partial(s, n);
	return n->nr_partial ? 1 : 0;
}

/* Aliases recorded until sysfs can show them as links. */
struct saved_alias {
	struct kmem_cache *s;
	const char *name;
	struct saved_alias *next;
};

static struct saved_alias *alias_list;

int sysfs_slab_alias(struct kmem_cache *s, const char *name)
{
	struct saved_alias *al;

	al = static_cast<struct saved_alias *>(kmalloc(sizeof(*al), GFP_KERNEL));
	if (!al)
		return -ENOMEM;
	al->s = s;
	al->name = name;
	al->next = alias_list;
	alias_list = al;
	return 0;
}

/* Never in sysfs in this build: nothing to remove. */
void sysfs_slab_unlink(struct kmem_cache *s)
{
}

/* The last reference to a cache's directory frees the cache. */
void sysfs_slab_release(struct kmem_cache *s)
{
	slab_kmem_cache_release(s);
}

/* Boot. */

static struct kmem_cache *__init bootstrap(struct kmem_cache *static_cache)
{
	struct kmem_cache *s = static_cast<struct kmem_cache *>(kmem_cache_zalloc(kmem_cache, GFP_NOWAIT));
	struct kmem_cache_node *n;
	struct slab *p;

	memcpy(s, static_cache, kmem_cache->object_size);

	/* Slabs of the static record must point at the allocated one. */
	flush_this_cpu_slab(s);
	n = get_node(s, 0);
	if (n) {
		list_for_each_entry(p, &n->partial, slab_list)
			p->slab_cache = s;
	}
	list_add(&s->list, &slab_caches);
	return s;
}

void __init kmem_cache_init(void)
{
	static __initdata struct kmem_cache boot_kmem_cache, boot_kmem_cache_node;
	struct kmem_cache *s;

	/* The 16-byte compare-exchange, when the processor has it. */
	slub_detect_cmpxchg128();

	/* No slab debugging: pointers may be hashed as usual. */
	hash_pointers_finalize(false);

	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;
	slab_nodes |= 1UL << 0;

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node),
			  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);
	slab_state = PARTIAL;

	create_boot_cache(kmem_cache, "kmem_cache",
			  offsetof(struct kmem_cache, node) + sizeof(struct kmem_cache_node *),
			  SLAB_HWCACHE_ALIGN | SLAB_NO_OBJ_EXT, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	setup_kmalloc_cache_index_table();
	create_kmalloc_caches();

	/* Caches made before kmalloc worked get their random free order now. */
	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		init_cache_random_seq(s);
	mutex_unlock(&slab_mutex);

	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n", cache_line_size(),
		slub_min_order, slub_max_order, slub_min_objects, nr_cpu_ids, 1U);
}
