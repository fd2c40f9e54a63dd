/*
 * Slow paths of the RCU-friendly reference count, entered only when the
 * counter went negative: saturation, the last put, or use of a dead object.
 *
 *   0x00000000 .. 0x7fffffff  live (1 .. 2^31 references)
 *   0x80000000 .. 0xbfffffff  saturated (canonical 0xa0000000)
 *   0xc0000000 .. 0xffffffff  released / dead (canonical 0xe0000000)
 */
#include <vorex/bug.h>
#include <vorex/rcuref.h>

static inline unsigned int rcuref_load(rcuref_t *ref)
{
	return (unsigned int)atomic_read(&ref->refcnt);
}

static inline void rcuref_store(rcuref_t *ref, unsigned int v)
{
	atomic_set(&ref->refcnt, (int)v);
}

extern "C" bool rcuref_get_slowpath(rcuref_t *ref)
{
	unsigned int cnt = rcuref_load(ref);

	/* Released or dead: undo the increment by re-centring in the dead zone. */
	if (cnt >= RCUREF_RELEASED) {
		rcuref_store(ref, RCUREF_DEAD);
		return false;
	}

	/* Beyond the maximum: pin the counter in the saturation zone. */
	if (WARN_ONCE(cnt > RCUREF_MAXREF, "rcuref saturated - leaking memory"))
		rcuref_store(ref, RCUREF_SATURATED);
	return true;
}

extern "C" bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt)
{
	/* The last reference was dropped: try to mark the object dead. */
	if (cnt == RCUREF_NOREF) {
		int expected = (int)RCUREF_NOREF;

		/*
		 * Fails when a concurrent get or put changed the counter; that
		 * caller then owns the object's fate.
		 */
		if (!__atomic_compare_exchange_n(&ref->refcnt.counter, &expected, (int)RCUREF_DEAD, false,
						 __ATOMIC_RELEASE, __ATOMIC_RELAXED))
			return false;
		/* The caller frees: order that after every earlier put. */
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
		return true;
	}

	/* A put on a released or dead object. */
	if (WARN_ONCE(cnt >= RCUREF_RELEASED, "rcuref - imbalanced put()")) {
		rcuref_store(ref, RCUREF_DEAD);
		return false;
	}

	/* Saturated: stay there. */
	if (cnt > RCUREF_MAXREF)
		rcuref_store(ref, RCUREF_SATURATED);
	return false;
}
