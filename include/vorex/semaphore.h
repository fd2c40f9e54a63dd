/*
 * Counting semaphore: a count and a FIFO of sleepers under a raw spin lock.
 * up() with a sleeper queued passes the unit straight to the first sleeper.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/list.h>
#include <vorex/spinlock.h>

struct semaphore {
	raw_spinlock_t lock;
	unsigned int count;
	struct list_head wait_list;
};

#define __SEMAPHORE_INITIALIZER(name, n)                                               \
	{                                                                               \
		.lock = __RAW_SPIN_LOCK_UNLOCKED((name).lock), .count = (n),            \
		.wait_list = {&(name).wait_list, &(name).wait_list},                    \
	}

#define DEFINE_SEMAPHORE(_name, _n) struct semaphore _name = __SEMAPHORE_INITIALIZER(_name, _n)

static inline void sema_init(struct semaphore *sem, int val)
{
	raw_spin_lock_init(&sem->lock);
	sem->count = (unsigned int)val;
	INIT_LIST_HEAD(&sem->wait_list);
}

extern "C" {
void down(struct semaphore *sem);
[[nodiscard]] int down_interruptible(struct semaphore *sem);
[[nodiscard]] int down_killable(struct semaphore *sem);
/* 0 when the count was taken, 1 when it was 0 (the inverted trylock sense). */
[[nodiscard]] int down_trylock(struct semaphore *sem);
/* 0, or -ETIME when timeout ticks pass before an up(). */
[[nodiscard]] int down_timeout(struct semaphore *sem, long timeout);
void up(struct semaphore *sem);
unsigned long sem_last_holder(struct semaphore *sem);
}
