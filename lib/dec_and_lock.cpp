// Decrement a count and take a lock only if the count reaches zero: the
// last reference is always dropped under the lock, so a lookup that finds
// the object under that lock cannot race with its final release.
#include <vorex/atomic.h>
#include <vorex/dec_and_lock.h>

// Decrement unless the count is 1; false when it is 1.
static bool dec_unless_one(atomic_t *cnt)
{
	int val = atomic_read(cnt);
	while (val != 1) {
		if (atomic_try_cmpxchg(cnt, &val, val - 1))
			return true;
	}
	return false;
}

int _atomic_dec_and_lock(atomic_t *cnt, spinlock_t *lock)
{
	if (dec_unless_one(cnt))
		return 0;

	spin_lock(lock);
	if (atomic_dec_and_test(cnt))
		return 1;
	spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_lock_irqsave(atomic_t *cnt, spinlock_t *lock, unsigned long *flags)
{
	if (dec_unless_one(cnt))
		return 0;

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(cnt))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}

int _atomic_dec_and_raw_lock(atomic_t *cnt, raw_spinlock_t *lock)
{
	if (dec_unless_one(cnt))
		return 0;

	raw_spin_lock(lock);
	if (atomic_dec_and_test(cnt))
		return 1;
	raw_spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_raw_lock_irqsave(atomic_t *cnt, raw_spinlock_t *lock, unsigned long *flags)
{
	if (dec_unless_one(cnt))
		return 0;

	raw_spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(cnt))
		return 1;
	raw_spin_unlock_irqrestore(lock, *flags);
	return 0;
}
