// Mutexes until tasks can sleep.
//
// Seam: the owner word is taken by compare-exchange. In the kernel only one
// task runs and nothing preempts it, so a mutex found held can never be
// released while we wait: that is a deadlock, reported at once instead of
// hanging. Host tests run real threads, which spin until the owner lets go.
#include <asm/special_insns.h>
#include <vorex/bug.h>
#include <vorex/mutex.h>
#include <vorex/sched.h>

static unsigned long mutex_owner_id(void)
{
#ifdef VOREX_HOST_TEST
	// Each host thread is its own owner.
	static thread_local char self;
	return reinterpret_cast<unsigned long>(&self);
#else
	return reinterpret_cast<unsigned long>(current);
#endif
}

extern "C" void mutex_init(struct mutex *lock)
{
	lock->owner = 0;
	lock->name = "mutex";
}

extern "C" int mutex_trylock(struct mutex *lock)
{
	unsigned long expected = 0;

	return __atomic_compare_exchange_n(&lock->owner, &expected, mutex_owner_id(), false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

extern "C" void mutex_lock(struct mutex *lock)
{
	while (!mutex_trylock(lock)) {
#ifdef VOREX_HOST_TEST
		cpu_relax();
#else
		// Nobody else runs: the holder is this very task.
		BUG();
#endif
	}
}

extern "C" int mutex_lock_interruptible(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}

extern "C" int mutex_lock_killable(struct mutex *lock)
{
	mutex_lock(lock);
	return 0;
}

extern "C" void mutex_unlock(struct mutex *lock)
{
	// Unlocking a mutex one does not hold is a bug in the caller.
	WARN_ON_ONCE(__atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != mutex_owner_id());
	__atomic_store_n(&lock->owner, 0, __ATOMIC_RELEASE);
}

extern "C" bool mutex_is_locked(struct mutex *lock)
{
	return __atomic_load_n(&lock->owner, __ATOMIC_RELAXED) != 0;
}
