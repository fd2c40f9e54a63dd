/* Lock-free count updates on a lockref while its spin lock is free. */
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/lockref.h>

enum lockref_step { LOCKREF_SWAP, LOCKREF_FAIL, LOCKREF_LOCK };

enum lockref_outcome { LOCKREF_DONE, LOCKREF_REFUSED, LOCKREF_NEED_LOCK };

/*
 * Up to 100 rounds of: read the word; stop if the lock is held; let step
 * compute the new count (or refuse, or ask for the lock); swap the whole
 * word in. *result receives the word that was stored.
 */
template <typename Step>
static __always_inline lockref_outcome lockref_cmpxchg_loop(struct lockref *lockref, Step step,
							    struct lockref *result)
{
	int retry = 100;
	struct lockref old;

	old.lock_count = READ_ONCE(lockref->lock_count);
	while (!arch_spin_is_locked(&old.lock.rlock.raw_lock)) {
		struct lockref n = old;

		switch (step(old, n)) {
		case LOCKREF_FAIL:
			return LOCKREF_REFUSED;
		case LOCKREF_LOCK:
			return LOCKREF_NEED_LOCK;
		case LOCKREF_SWAP:
			break;
		}
		if (__atomic_compare_exchange_n(&lockref->lock_count, &old.lock_count, n.lock_count, false,
						__ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
			*result = n;
			return LOCKREF_DONE;
		}
		if (!--retry)
			break;
		cpu_relax();
	}
	return LOCKREF_NEED_LOCK;
}

extern "C" void lockref_get(struct lockref *lockref)
{
	struct lockref res;

	if (lockref_cmpxchg_loop(
		    lockref,
		    [](const struct lockref &, struct lockref &n) {
			    n.count++;
			    return LOCKREF_SWAP;
		    },
		    &res) == LOCKREF_DONE)
		return;

	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}

extern "C" bool lockref_get_not_zero(struct lockref *lockref)
{
	struct lockref res;
	bool retval = false;

	switch (lockref_cmpxchg_loop(
		lockref,
		[](const struct lockref &old, struct lockref &n) {
			if (old.count <= 0)
				return LOCKREF_FAIL;
			n.count++;
			return LOCKREF_SWAP;
		},
		&res)) {
	case LOCKREF_DONE:
		return true;
	case LOCKREF_REFUSED:
		return false;
	case LOCKREF_NEED_LOCK:
		break;
	}

	spin_lock(&lockref->lock);
	if (lockref->count > 0) {
		lockref->count++;
		retval = true;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

/* Never takes the lock: -1 when the count is <= 0 or the lock-free path gives up. */
extern "C" int lockref_put_return(struct lockref *lockref)
{
	struct lockref res;

	if (lockref_cmpxchg_loop(
		    lockref,
		    [](const struct lockref &old, struct lockref &n) {
			    if (old.count <= 0)
				    return LOCKREF_FAIL;
			    n.count--;
			    return LOCKREF_SWAP;
		    },
		    &res) == LOCKREF_DONE)
		return res.count;
	return -1;
}

/* Decrements unless the count is <= 1; then returns false with the lock held. */
extern "C" bool lockref_put_or_lock(struct lockref *lockref)
{
	struct lockref res;

	if (lockref_cmpxchg_loop(
		    lockref,
		    [](const struct lockref &old, struct lockref &n) {
			    if (old.count <= 1)
				    return LOCKREF_LOCK;
			    n.count--;
			    return LOCKREF_SWAP;
		    },
		    &res) == LOCKREF_DONE)
		return true;

	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return false;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return true;
}

/* The caller holds the lock. */
extern "C" void lockref_mark_dead(struct lockref *lockref)
{
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = -128;
}

extern "C" bool lockref_get_not_dead(struct lockref *lockref)
{
	struct lockref res;
	bool retval = false;

	switch (lockref_cmpxchg_loop(
		lockref,
		[](const struct lockref &old, struct lockref &n) {
			if (old.count < 0)
				return LOCKREF_FAIL;
			n.count++;
			return LOCKREF_SWAP;
		},
		&res)) {
	case LOCKREF_DONE:
		return true;
	case LOCKREF_REFUSED:
		return false;
	case LOCKREF_NEED_LOCK:
		break;
	}

	spin_lock(&lockref->lock);
	if (lockref->count >= 0) {
		lockref->count++;
		retval = true;
	}
	spin_unlock(&lockref->lock);
	return retval;
}
