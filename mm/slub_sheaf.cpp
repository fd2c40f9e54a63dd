/*
 * Per-CPU sheaves and the barn: arrays of ready objects that a cache's
 * allocations pop from and its frees push onto under a CPU-local try-lock,
 * a per-node store exchanging empty sheaves for full ones, prefilled sheaves
 * reserved by callers that must not fail later, and the batching of objects
 * freed after an RCU grace period.
 */
#include <vorex/bug.h>
#include <vorex/cpu.h>
#include <vorex/cpumask.h>
#include <vorex/err.h>
#include <vorex/minmax.h>
#include <vorex/mutex.h>
#include <vorex/percpu.h>
#include <vorex/rcupdate.h>
#include <vorex/slab.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>
#include <vorex/workqueue.h>

#include "slab.h"

static struct node_barn *get_barn(struct kmem_cache *s)
{
	struct kmem_cache_node *n = get_node(s, 0);

	return n ? n->barn : nullptr;
}

static local_trylock_t *pcs_lock_of(struct kmem_cache *s)
{
	return &this_cpu_ptr(s->cpu_sheaves)->lock;
}

/* Plain acquisition: only on paths that may block, never in interrupt context. */
static struct slub_percpu_sheaves *pcs_lock(struct kmem_cache *s)
{
	__local_trylock_acquire(pcs_lock_of(s));
	return this_cpu_ptr(s->cpu_sheaves);
}

static void pcs_unlock(struct kmem_cache *s)
{
	local_unlock(pcs_lock_of(s));
}

static bool sheaf_is_full(struct kmem_cache *s, const struct slab_sheaf *sheaf)
{
	return sheaf->size == s->sheaf_capacity;
}

void barn_init(struct node_barn *barn)
{
	spin_lock_init(&barn->lock);
	INIT_LIST_HEAD(&barn->sheaves_full);
	INIT_LIST_HEAD(&barn->sheaves_empty);
	barn->nr_full = 0;
	barn->nr_empty = 0;
}

struct slab_sheaf *alloc_empty_sheaf(struct kmem_cache *s, gfp_t gfp)
{
	size_t bytes = sizeof(struct slab_sheaf) + sizeof(void *) * s->sheaf_capacity;
	auto *sheaf = static_cast<struct slab_sheaf *>(kmalloc(bytes, gfp | __GFP_ZERO));

	if (!sheaf)
		return nullptr;
	sheaf->cache = s;
	return sheaf;
}

/* Fills a sheaf to the cache's capacity: all or nothing. */
static int refill_sheaf(struct kmem_cache *s, struct slab_sheaf *sheaf, gfp_t gfp)
{
	unsigned int to_fill = s->sheaf_capacity - sheaf->size;

	if (!to_fill)
		return 0;
	if (!__kmem_cache_alloc_bulk(s, gfp, to_fill, &sheaf->objects[sheaf->size]))
		return -ENOMEM;
	sheaf->size = s->sheaf_capacity;
	return 0;
}

/* Barn. */

struct slab_sheaf *barn_get_empty_sheaf(struct node_barn *barn)
{
	struct slab_sheaf *empty = nullptr;
	unsigned long flags;

	if (!READ_ONCE(barn->nr_empty))
		return nullptr;

	spin_lock_irqsave(&barn->lock, flags);
	if (barn->nr_empty) {
		empty = list_first_entry(&barn->sheaves_empty, &slab_sheaf::barn_list);
		list_del(&empty->barn_list);
		barn->nr_empty--;
	}
	spin_unlock_irqrestore(&barn->lock, flags);
	return empty;
}

void barn_put_empty_sheaf(struct node_barn *barn, struct slab_sheaf *sheaf)
{
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	list_add(&sheaf->barn_list, &barn->sheaves_empty);
	barn->nr_empty++;
	spin_unlock_irqrestore(&barn->lock, flags);
}

void barn_put_full_sheaf(struct node_barn *barn, struct slab_sheaf *sheaf)
{
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	list_add(&sheaf->barn_list, &barn->sheaves_full);
	barn->nr_full++;
	spin_unlock_irqrestore(&barn->lock, flags);
}

/* A full sheaf for an empty one, or NULL when the barn has none. */
struct slab_sheaf *barn_replace_empty_sheaf(struct node_barn *barn, struct slab_sheaf *empty)
{
	struct slab_sheaf *full = nullptr;
	unsigned long flags;

	if (!READ_ONCE(barn->nr_full))
		return nullptr;

	spin_lock_irqsave(&barn->lock, flags);
	if (barn->nr_full) {
		full = list_first_entry(&barn->sheaves_full, &slab_sheaf::barn_list);
		list_del(&full->barn_list);
		list_add(&empty->barn_list, &barn->sheaves_empty);
		barn->nr_full--;
		barn->nr_empty++;
	}
	spin_unlock_irqrestore(&barn->lock, flags);
	return full;
}

/* An empty sheaf for a full one; -E2BIG when the barn is full of full sheaves. */
struct slab_sheaf *barn_replace_full_sheaf(struct node_barn *barn, struct slab_sheaf *full)
{
	struct slab_sheaf *empty;
	unsigned long flags;

	if (READ_ONCE(barn->nr_full) >= MAX_FULL_SHEAVES)
		return static_cast<struct slab_sheaf *>(ERR_PTR(-E2BIG));
	if (!READ_ONCE(barn->nr_empty))
		return static_cast<struct slab_sheaf *>(ERR_PTR(-ENOMEM));

	spin_lock_irqsave(&barn->lock, flags);
	if (barn->nr_empty) {
		empty = list_first_entry(&barn->sheaves_empty, &slab_sheaf::barn_list);
		list_del(&empty->barn_list);
		list_add(&full->barn_list, &barn->sheaves_full);
		barn->nr_empty--;
		barn->nr_full++;
	} else {
		empty = static_cast<struct slab_sheaf *>(ERR_PTR(-ENOMEM));
	}
	spin_unlock_irqrestore(&barn->lock, flags);
	return empty;
}

/* Empties the barn: objects of full sheaves back to their slabs, every sheaf freed. */
void barn_shrink(struct kmem_cache *s, struct node_barn *barn)
{
	LIST_HEAD(full_list);
	LIST_HEAD(empty_list);
	struct slab_sheaf *sheaf, *sheaf2;
	unsigned long flags;

	spin_lock_irqsave(&barn->lock, flags);
	list_splice_init(&barn->sheaves_full, &full_list);
	barn->nr_full = 0;
	list_splice_init(&barn->sheaves_empty, &empty_list);
	barn->nr_empty = 0;
	spin_unlock_irqrestore(&barn->lock, flags);

	list_for_each_entry_safe(sheaf, sheaf2, &full_list, barn_list) {
		sheaf_flush_unused(s, sheaf);
		free_empty_sheaf(s, sheaf);
	}
	list_for_each_entry_safe(sheaf, sheaf2, &empty_list, barn_list)
		free_empty_sheaf(s, sheaf);
}

/* Replacing main. */

/*
 * main is empty (lock held): the spare if it has objects, else a full sheaf
 * from the barn, else, when the caller may block, a freshly filled sheaf.
 * Returns with the lock held and objects in main, or NULL with it released.
 */
struct slub_percpu_sheaves *__pcs_replace_empty_main(struct kmem_cache *s, struct slub_percpu_sheaves *pcs,
						     gfp_t gfp)
{
	struct slab_sheaf *empty = nullptr;
	struct slab_sheaf *full;
	struct node_barn *barn;

	if (pcs->spare && pcs->spare->size > 0) {
		swap(pcs->main, pcs->spare);
		return pcs;
	}

	barn = get_barn(s);
	if (!barn) {
		pcs_unlock(s);
		return nullptr;
	}

	full = barn_replace_empty_sheaf(barn, pcs->main);
	if (full) {
		pcs->main = full;
		return pcs;
	}

	if (!gfpflags_allow_blocking(gfp)) {
		pcs_unlock(s);
		return nullptr;
	}

	if (pcs->spare) {
		empty = pcs->spare;
		pcs->spare = nullptr;
	} else {
		empty = barn_get_empty_sheaf(barn);
	}
	pcs_unlock(s);

	if (!empty)
		empty = alloc_empty_sheaf(s, gfp);
	if (!empty)
		return nullptr;

	if (refill_sheaf(s, empty, gfp)) {
		free_empty_sheaf(s, empty);
		return nullptr;
	}
	full = empty;

	pcs = pcs_lock(s);
	if (pcs->main->size == 0) {
		barn_put_empty_sheaf(barn, pcs->main);
		pcs->main = full;
		return pcs;
	}
	if (!pcs->spare) {
		pcs->spare = full;
		return pcs;
	}
	if (pcs->spare->size == 0) {
		barn_put_empty_sheaf(barn, pcs->spare);
		pcs->spare = full;
		return pcs;
	}
	/* Another context refilled meanwhile: keep the new sheaf for later. */
	barn_put_full_sheaf(barn, full);
	return pcs;
}

/* Takes up to 32 objects off the top of main (lock held) and frees them with the lock released. */
unsigned int __sheaf_flush_main_batch(struct kmem_cache *s)
{
	struct slub_percpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	void *objects[PCS_BATCH_MAX];
	struct slab_sheaf *sheaf = pcs->main;
	unsigned int batch = min(PCS_BATCH_MAX, sheaf->size);
	unsigned int remaining;

	sheaf->size -= batch;
	memcpy(objects, sheaf->objects + sheaf->size, batch * sizeof(void *));
	remaining = sheaf->size;
	pcs_unlock(s);

	__kmem_cache_free_bulk(s, batch, &objects[0]);
	return remaining;
}

/*
 * main is full (lock held): find room through the spare, the barn or a new
 * empty sheaf, else flush main to the slabs. Returns with the lock held and
 * room in main, or NULL with it released.
 */
struct slub_percpu_sheaves *__pcs_replace_full_main(struct kmem_cache *s, struct slub_percpu_sheaves *pcs)
{
	struct slab_sheaf *empty;
	struct node_barn *barn;
	bool flushed;

restart:
	barn = get_barn(s);
	if (!barn) {
		pcs_unlock(s);
		return nullptr;
	}

	if (!pcs->spare) {
		empty = barn_get_empty_sheaf(barn);
		if (empty) {
			pcs->spare = pcs->main;
			pcs->main = empty;
			return pcs;
		}
		goto alloc_empty;
	}

	if (!sheaf_is_full(s, pcs->spare)) {
		swap(pcs->main, pcs->spare);
		return pcs;
	}

	empty = barn_replace_full_sheaf(barn, pcs->main);
	if (!IS_ERR(empty)) {
		pcs->main = empty;
		return pcs;
	}

	if (PTR_ERR(empty) == -E2BIG) {
		/* The barn is full of full sheaves: give the spare's objects back and reuse it. */
		struct slab_sheaf *to_flush = pcs->spare;

		pcs->spare = nullptr;
		pcs_unlock(s);
		sheaf_flush_unused(s, to_flush);
		empty = to_flush;
		goto got_empty;
	}

alloc_empty:
	pcs_unlock(s);
	empty = alloc_empty_sheaf(s, GFP_NOWAIT);
	if (empty)
		goto got_empty;

	/* No sheaf to be had: flush main to the slabs in batches. */
	flushed = false;
	for (;;) {
		if (!local_trylock(pcs_lock_of(s))) {
			if (!flushed)
				return nullptr;
			break;
		}
		flushed = true;
		if (!__sheaf_flush_main_batch(s))
			break;
	}
	if (!local_trylock(pcs_lock_of(s)))
		return nullptr;
	pcs = this_cpu_ptr(s->cpu_sheaves);
	if (sheaf_is_full(s, pcs->main))
		goto restart;
	return pcs;

got_empty:
	if (!local_trylock(pcs_lock_of(s))) {
		barn_put_empty_sheaf(barn, empty);
		return nullptr;
	}
	pcs = this_cpu_ptr(s->cpu_sheaves);
	if (!pcs->spare) {
		pcs->spare = pcs->main;
		pcs->main = empty;
		return pcs;
	}
	if (!sheaf_is_full(s, pcs->main)) {
		barn_put_empty_sheaf(barn, empty);
		return pcs;
	}
	if (!sheaf_is_full(s, pcs->spare)) {
		swap(pcs->main, pcs->spare);
		barn_put_empty_sheaf(barn, empty);
		return pcs;
	}
	barn_put_full_sheaf(barn, pcs->main);
	pcs->main = empty;
	return pcs;
}

/* Prefilled sheaves. */

struct slab_sheaf *kmem_cache_prefill_sheaf(struct kmem_cache *s, gfp_t gfp, unsigned int size)
{
	struct slub_percpu_sheaves *pcs;
	struct slab_sheaf *sheaf = nullptr;
	struct node_barn *barn;

	if (unlikely(size > s->sheaf_capacity)) {
		/* Oversize: exactly the objects asked for, in a sheaf of that size. */
		WARN_ON_ONCE(s->sheaf_capacity == 0 && !(s->flags & SLAB_NO_SHEAVES_FLAGS));

		sheaf = static_cast<struct slab_sheaf *>(
			kzalloc(sizeof(struct slab_sheaf) + sizeof(void *) * size, gfp));
		if (!sheaf)
			return nullptr;
		sheaf->cache = s;
		sheaf->capacity = size;
		if (!__kmem_cache_alloc_bulk(s, gfp, size, &sheaf->objects[0])) {
			kfree(sheaf);
			return nullptr;
		}
		sheaf->size = size;
		return sheaf;
	}

	pcs = pcs_lock(s);
	if (pcs->spare) {
		sheaf = pcs->spare;
		pcs->spare = nullptr;
	} else {
		barn = get_barn(s);
		if (barn && (READ_ONCE(barn->nr_full) || READ_ONCE(barn->nr_empty))) {
			unsigned long flags;

			spin_lock_irqsave(&barn->lock, flags);
			if (barn->nr_full) {
				sheaf = list_first_entry(&barn->sheaves_full, &slab_sheaf::barn_list);
				list_del(&sheaf->barn_list);
				barn->nr_full--;
			} else if (barn->nr_empty) {
				sheaf = list_first_entry(&barn->sheaves_empty, &slab_sheaf::barn_list);
				list_del(&sheaf->barn_list);
				barn->nr_empty--;
			}
			spin_unlock_irqrestore(&barn->lock, flags);
		}
	}
	pcs_unlock(s);

	if (!sheaf)
		sheaf = alloc_empty_sheaf(s, gfp);
	if (!sheaf)
		return nullptr;

	if (sheaf->size < size && refill_sheaf(s, sheaf, gfp)) {
		sheaf_flush_unused(s, sheaf);
		free_empty_sheaf(s, sheaf);
		return nullptr;
	}

	sheaf->capacity = s->sheaf_capacity;
	return sheaf;
}

/* Returns a prefilled sheaf: kept as the spare, put into the barn, or emptied and freed. */
void kmem_cache_return_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf)
{
	struct slub_percpu_sheaves *pcs;
	struct node_barn *barn;

	if (unlikely(sheaf->capacity != s->sheaf_capacity)) {
		sheaf_flush_unused(s, sheaf);
		kfree(sheaf);
		return;
	}

	pcs = pcs_lock(s);
	if (!pcs->spare) {
		pcs->spare = sheaf;
		pcs_unlock(s);
		return;
	}
	pcs_unlock(s);

	barn = get_barn(s);
	if (!barn || READ_ONCE(barn->nr_full) >= MAX_FULL_SHEAVES || refill_sheaf(s, sheaf, gfp)) {
		sheaf_flush_unused(s, sheaf);
		free_empty_sheaf(s, sheaf);
		return;
	}
	barn_put_full_sheaf(barn, sheaf);
}

int kmem_cache_refill_sheaf(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf **sheafp, unsigned int size)
{
	struct slab_sheaf *sheaf;

	if (!sheafp || !*sheafp)
		return -EINVAL;
	sheaf = *sheafp;
	if (sheaf->size >= size)
		return 0;

	if (likely(sheaf->capacity >= size)) {
		if (likely(sheaf->capacity == s->sheaf_capacity))
			return refill_sheaf(s, sheaf, gfp);

		/* Oversize: up to its own capacity. */
		if (!__kmem_cache_alloc_bulk(s, gfp, sheaf->capacity - sheaf->size, &sheaf->objects[sheaf->size]))
			return -ENOMEM;
		sheaf->size = sheaf->capacity;
		return 0;
	}

	/* More than it can hold: an oversize sheaf replaces it. */
	struct slab_sheaf *bigger = kmem_cache_prefill_sheaf(s, gfp, size);
	if (!bigger)
		return -ENOMEM;
	kmem_cache_return_sheaf(s, gfp, sheaf);
	*sheafp = bigger;
	return 0;
}

void *kmem_cache_alloc_from_sheaf_noprof(struct kmem_cache *s, gfp_t gfp, struct slab_sheaf *sheaf)
{
	void *ret;

	if (sheaf->size == 0)
		return nullptr;

	ret = sheaf->objects[--sheaf->size];
	/* A charging failure must not lose the reserved object silently. */
	if (!slab_post_alloc_hook(s, nullptr, gfp | __GFP_NOFAIL, 1, &ret, slab_want_init_on_alloc(gfp, s),
				  s->object_size))
		ret = nullptr;
	return ret;
}

unsigned int kmem_cache_sheaf_size(struct slab_sheaf *sheaf)
{
	return sheaf->size;
}

/* Objects freed after an RCU grace period, collected per CPU. */

static void __rcu_free_sheaf_prepare(struct kmem_cache *s, struct slab_sheaf *sheaf)
{
	bool init = slab_want_init_on_free(s);

	for (unsigned int i = 0; i < sheaf->size; i++)
		slab_free_hook(s, sheaf->objects[i], init);
}

static void rcu_free_sheaf(struct callback_head *head)
{
	struct slab_sheaf *sheaf = container_of(head, &slab_sheaf::rcu_head);
	struct kmem_cache *s = sheaf->cache;
	struct kmem_cache_node *n;
	struct node_barn *barn;

	__rcu_free_sheaf_prepare(s, sheaf);

	n = get_node(s, sheaf->node);
	if (!n) {
		sheaf_flush_unused(s, sheaf);
		free_empty_sheaf(s, sheaf);
		return;
	}
	barn = n->barn;

	if (sheaf->size) {
		if (READ_ONCE(barn->nr_full) < MAX_FULL_SHEAVES) {
			/* Its objects become available to allocations. */
			barn_put_full_sheaf(barn, sheaf);
			return;
		}
		sheaf_flush_unused(s, sheaf);
	}

	if (READ_ONCE(barn->nr_empty) < MAX_EMPTY_SHEAVES) {
		barn_put_empty_sheaf(barn, sheaf);
		return;
	}
	free_empty_sheaf(s, sheaf);
}

void rcu_free_sheaf_nobarn(struct callback_head *head)
{
	struct slab_sheaf *sheaf = container_of(head, &slab_sheaf::rcu_head);
	struct kmem_cache *s = sheaf->cache;

	__rcu_free_sheaf_prepare(s, sheaf);
	sheaf_flush_unused(s, sheaf);
	free_empty_sheaf(s, sheaf);
}

bool __kfree_rcu_sheaf(struct kmem_cache *s, void *obj)
{
	struct slub_percpu_sheaves *pcs;
	struct slab_sheaf *rcu_sheaf;

	if (!local_trylock(pcs_lock_of(s)))
		return false;
	pcs = this_cpu_ptr(s->cpu_sheaves);

	if (unlikely(!pcs->rcu_free)) {
		struct slab_sheaf *empty;
		struct node_barn *barn;

		if (pcs->spare && pcs->spare->size == 0) {
			pcs->rcu_free = pcs->spare;
			pcs->spare = nullptr;
			goto do_free;
		}

		barn = get_barn(s);
		if (!barn) {
			pcs_unlock(s);
			return false;
		}

		empty = barn_get_empty_sheaf(barn);
		if (empty) {
			pcs->rcu_free = empty;
			goto do_free;
		}

		pcs_unlock(s);
		empty = alloc_empty_sheaf(s, GFP_NOWAIT);
		if (!empty)
			return false;

		if (!local_trylock(pcs_lock_of(s))) {
			barn_put_empty_sheaf(barn, empty);
			return false;
		}
		pcs = this_cpu_ptr(s->cpu_sheaves);
		if (unlikely(pcs->rcu_free))
			barn_put_empty_sheaf(barn, empty);
		else
			pcs->rcu_free = empty;
	}

do_free:
	rcu_sheaf = pcs->rcu_free;
	rcu_sheaf->objects[rcu_sheaf->size++] = obj;

	if (likely(rcu_sheaf->size < s->sheaf_capacity)) {
		rcu_sheaf = nullptr;
	} else {
		pcs->rcu_free = nullptr;
		rcu_sheaf->node = 0;
	}

	/* Queued before the lock drops, so that a flush cannot miss it. */
	if (rcu_sheaf)
		call_rcu(&rcu_sheaf->rcu_head, rcu_free_sheaf);

	pcs_unlock(s);
	return true;
}

/* Flushing the RCU sheaves. */

struct slub_rcu_flush_work {
	struct work_struct work;
	struct kmem_cache *s;
	bool skip;
};

static DEFINE_PER_CPU(struct slub_rcu_flush_work, slub_flush_rcu);
/* Serialises whole flushes of RCU sheaves. */
static DEFINE_MUTEX(flush_rcu_lock);

static void flush_rcu_sheaf(struct work_struct *w)
{
	struct slub_rcu_flush_work *sfw = container_of(w, &slub_rcu_flush_work::work);
	struct kmem_cache *s = sfw->s;
	struct slub_percpu_sheaves *pcs;
	struct slab_sheaf *rcu_free;

	pcs = pcs_lock(s);
	rcu_free = pcs->rcu_free;
	pcs->rcu_free = nullptr;
	pcs_unlock(s);

	if (rcu_free)
		call_rcu(&rcu_free->rcu_head, rcu_free_sheaf_nobarn);
}

/* Caller holds the CPU hot-plug read lock. */
void flush_rcu_sheaves_on_cache(struct kmem_cache *s)
{
	unsigned int cpu;

	mutex_lock(&flush_rcu_lock);
	for (cpu = cpumask_first(cpu_online_mask); cpu < nr_cpu_ids; cpu = cpumask_next(cpu, cpu_online_mask)) {
		struct slub_rcu_flush_work *sfw = &per_cpu(slub_flush_rcu, cpu);

		INIT_WORK(&sfw->work, flush_rcu_sheaf);
		sfw->skip = false;
		sfw->s = s;
		queue_work_on(cpu, system_wq, &sfw->work);
	}
	for (cpu = cpumask_first(cpu_online_mask); cpu < nr_cpu_ids; cpu = cpumask_next(cpu, cpu_online_mask)) {
		struct slub_rcu_flush_work *sfw = &per_cpu(slub_flush_rcu, cpu);

		if (!sfw->skip)
			flush_work(&sfw->work);
	}
	mutex_unlock(&flush_rcu_lock);
}

void flush_all_rcu_sheaves(void)
{
	struct kmem_cache *s;

	cpus_read_lock();
	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list) {
		if (!s->cpu_sheaves)
			continue;
		flush_rcu_sheaves_on_cache(s);
	}
	mutex_unlock(&slab_mutex);
	cpus_read_unlock();

	rcu_barrier();
}
