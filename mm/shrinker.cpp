// Shrinkers: registration and the proportional scan reclaim asks of each
// cache, with the work a call did not do carried over to the next call.
// Memory cgroups do not exist, so every shrinker works for the whole system
// and a cgroup-aware one runs as a plain one.
#include <trace/events/vmscan.h>
#include <vorex/mutex.h>
#include <vorex/printk.h>
#include <vorex/rcupdate.h>
#include <vorex/shrinker.h>
#include <vorex/slab.h>
#include <vorex/vmstat.h>

extern "C" int __cond_resched(void);

static LIST_HEAD(shrinker_list);
static DEFINE_MUTEX(shrinker_mutex);

/* ---- The list, walked under RCU, changed under the mutex ---- */

static void shrinker_list_add_tail(struct shrinker *s)
{
	struct list_head *prev = shrinker_list.prev;

	s->list.next = &shrinker_list;
	s->list.prev = prev;
	/* Readers that find it see it whole. */
	rcu_assign_pointer(prev->next, &s->list);
	shrinker_list.prev = &s->list;
}

static void shrinker_list_del(struct shrinker *s)
{
	/* A reader standing on it still finds its way on through next. */
	s->list.next->prev = s->list.prev;
	WRITE_ONCE(s->list.prev->next, s->list.next);
	s->list.prev = LIST_POISON2;
}

static struct shrinker *next_shrinker(struct list_head *pos)
{
	struct list_head *next = rcu_dereference(pos->next);

	if (next == &shrinker_list)
		return nullptr;
	return list_entry(next, &shrinker::list);
}

static bool shrinker_try_get(struct shrinker *shrinker) { return refcount_inc_not_zero(&shrinker->refcount); }

static void shrinker_put(struct shrinker *shrinker)
{
	if (refcount_dec_and_test(&shrinker->refcount))
		complete(&shrinker->done);
}

/* ---- Allocation and registration ---- */

struct shrinker *shrinker_alloc(unsigned int flags, const char *fmt, ...)
{
	/* The name only serves a debugging interface that does not exist. */
	(void)fmt;

	auto *shrinker = static_cast<struct shrinker *>(kzalloc(sizeof(struct shrinker), GFP_KERNEL));
	if (!shrinker)
		return nullptr;

	shrinker->flags = flags | SHRINKER_DYNAMIC;
	shrinker->seeks = DEFAULT_SEEKS;
	shrinker->id = -1;

	/* Without memory cgroups a cgroup-aware shrinker is a plain one. */
	shrinker->flags &= ~SHRINKER_PER_MEMCG;

	size_t nr = (flags & SHRINKER_PER_NODE) ? MAX_NUMNODES : 1;
	shrinker->nr_deferred = static_cast<atomic_long_t *>(kcalloc(nr, sizeof(atomic_long_t), GFP_KERNEL));
	if (!shrinker->nr_deferred) {
		kfree(shrinker);
		return nullptr;
	}

	return shrinker;
}

void shrinker_register(struct shrinker *shrinker)
{
	if (unlikely(!(shrinker->flags & SHRINKER_DYNAMIC))) {
		pr_warn("Must use shrinker_alloc() to dynamically allocate the shrinker");
		return;
	}

	mutex_lock(&shrinker_mutex);
	shrinker_list_add_tail(shrinker);
	shrinker->flags |= SHRINKER_ON_LIST;
	mutex_unlock(&shrinker_mutex);

	init_completion(&shrinker->done);
	/* From now on reclaim may take it. */
	refcount_set(&shrinker->refcount, 1);
}

static void shrinker_free_rcu_cb(struct rcu_head *head)
{
	struct shrinker *shrinker = container_of(head, &shrinker::rcu);

	kfree(shrinker->nr_deferred);
	kfree(shrinker);
}

void shrinker_free(struct shrinker *shrinker)
{
	if (!shrinker)
		return;

	if (shrinker->flags & SHRINKER_ON_LIST) {
		/* Drop the initial reference and wait for the running scans. */
		shrinker_put(shrinker);
		wait_for_completion(&shrinker->done);
	}

	mutex_lock(&shrinker_mutex);
	if (shrinker->flags & SHRINKER_ON_LIST) {
		shrinker_list_del(shrinker);
		shrinker->flags &= ~SHRINKER_ON_LIST;
	}
	mutex_unlock(&shrinker_mutex);

	call_rcu(&shrinker->rcu, shrinker_free_rcu_cb);
}

/* ---- Scanning ---- */

static unsigned long do_shrink_slab(struct shrink_control *shrinkctl, struct shrinker *shrinker, int priority)
{
	unsigned long freed = 0;
	unsigned long scanned = 0;
	long batch_size = shrinker->batch ? shrinker->batch : SHRINK_BATCH;
	unsigned long batch = (unsigned long)batch_size;
	unsigned long freeable, total_scan, delta;
	long nr, next_deferred;
	int nid = (shrinker->flags & SHRINKER_PER_NODE) ? shrinkctl->nid : 0;

	freeable = shrinker->count_objects(shrinker, shrinkctl);
	if (freeable == 0 || freeable == SHRINK_RESULT_EMPTY)
		return freeable;

	/* The work earlier calls left undone. */
	nr = atomic_long_xchg(&shrinker->nr_deferred[nid], 0);

	if (shrinker->seeks) {
		delta = freeable >> priority;
		delta *= 4;
		delta /= (unsigned long)shrinker->seeks;
	} else {
		/* Objects that cost nothing to recreate: half of them. */
		delta = freeable / 2;
	}

	total_scan = ((unsigned long)nr >> priority) + delta;
	if (total_scan > freeable * 2)
		total_scan = freeable * 2;

	trace_mm_shrink_slab_start(shrinker, shrinkctl, nr, freeable, delta, total_scan, priority);

	/*
	 * A cache smaller than one batch is scanned whole when the pressure
	 * asks for all of it; otherwise only whole batches are.
	 */
	while (total_scan >= batch || total_scan >= freeable) {
		unsigned long ret;
		unsigned long nr_to_scan = total_scan < batch ? total_scan : batch;

		shrinkctl->nr_to_scan = nr_to_scan;
		shrinkctl->nr_scanned = nr_to_scan;
		ret = shrinker->scan_objects(shrinker, shrinkctl);
		if (ret == SHRINK_RESULT_STOP)
			break;
		freed += ret;

		count_vm_events(SLABS_SCANNED, (long)shrinkctl->nr_scanned);
		total_scan -= shrinkctl->nr_scanned;
		scanned += shrinkctl->nr_scanned;

		__cond_resched();
	}

	/* What was asked for and not done waits for the next call. */
	next_deferred = nr + (long)delta - (long)scanned;
	if (next_deferred < 0)
		next_deferred = 0;
	if ((unsigned long)next_deferred > freeable * 2)
		next_deferred = (long)(freeable * 2);

	long new_nr = atomic_long_add_return(next_deferred, &shrinker->nr_deferred[nid]);

	trace_mm_shrink_slab_end(shrinker, nid, (int)freed, nr, new_nr, (long)total_scan);
	return freed;
}

unsigned long shrink_slab(gfp_t gfp_mask, int nid, struct mem_cgroup *memcg, int priority)
{
	unsigned long freed = 0;

	rcu_read_lock();
	for (struct shrinker *shrinker = next_shrinker(&shrinker_list); shrinker;
	     shrinker = next_shrinker(&shrinker->list)) {
		struct shrink_control sc = {
			.gfp_mask = gfp_mask,
			.nid = nid,
			.nr_to_scan = 0,
			.nr_scanned = 0,
			.memcg = memcg,
		};

		if (!shrinker_try_get(shrinker))
			continue;

		/* The reference keeps it alive while the callbacks may sleep. */
		rcu_read_unlock();

		unsigned long ret = do_shrink_slab(&sc, shrinker, priority);
		if (ret == SHRINK_RESULT_EMPTY)
			ret = 0;
		freed += ret;

		rcu_read_lock();
		shrinker_put(shrinker);
	}
	rcu_read_unlock();

	__cond_resched();
	return freed;
}
