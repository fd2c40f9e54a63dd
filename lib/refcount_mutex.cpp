/*
 * The sleeping-lock form of refcount_dec_and_lock, in its own object so
 * that only its users need the mutex code linked in.
 */
#include <vorex/refcount.h>

extern "C" {
/* From the locking code. */
void mutex_lock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
}

/* Decrements; true, with the mutex held, only when the count reached 0. */
extern "C" bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	mutex_lock(lock);
	if (!refcount_dec_and_test(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}
