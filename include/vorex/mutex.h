/*
 * Sleeping mutual-exclusion locks.
 *
 * Until the scheduler exists no task can sleep: the lock is an owner word
 * taken by compare-exchange. On one CPU without preemption nobody else can
 * release a held mutex, so a contended lock in the kernel is a deadlock and is
 * reported as one (see kernel/locking/mutex_seams.cpp).
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

struct mutex {
	unsigned long owner; /* 0 when free, else the owning task */
	const char *name;
};

#define __MUTEX_INITIALIZER(lockname) {.owner = 0, .name = #lockname}
#define DEFINE_MUTEX(mutexname) struct mutex mutexname = __MUTEX_INITIALIZER(mutexname)

extern "C" {
void mutex_init(struct mutex *lock);
void mutex_lock(struct mutex *lock);
int mutex_lock_interruptible(struct mutex *lock);
int mutex_lock_killable(struct mutex *lock);
/* 1 when taken, 0 when it is held already. */
int mutex_trylock(struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
}

static inline void mutex_destroy(struct mutex *lock) { (void)lock; }
#define mutex_lock_nested(lock, subclass) mutex_lock(lock)
#define lockdep_assert_not_held(l) ((void)(l))

class [[nodiscard]] mutex_guard {
public:
	explicit mutex_guard(struct mutex *l) : lock_(l) { mutex_lock(lock_); }
	~mutex_guard() { mutex_unlock(lock_); }
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	struct mutex *lock_;
};
