/*
 * A spin lock and a count in one 64-bit word. While the lock is free the
 * count changes with a compare-and-swap of the whole word; a lock holder
 * therefore always sees a stable count.
 */
#pragma once

#include <vorex/spinlock.h>
#include <vorex/types.h>

struct lockref {
	union {
		u64 lock_count;
		struct {
			spinlock_t lock;
			int count;
		};
	};
};

static_assert(sizeof(struct lockref) == 8, "lockref must fit one compare-and-swap");

extern "C" {
void lockref_get(struct lockref *lockref);
int lockref_put_return(struct lockref *lockref);
bool lockref_get_not_zero(struct lockref *lockref);
bool lockref_put_or_lock(struct lockref *lockref);
void lockref_mark_dead(struct lockref *lockref);
bool lockref_get_not_dead(struct lockref *lockref);
}

/* A dead lockref has a count of -128. */
static inline bool __lockref_is_dead(const struct lockref *l)
{
	return (int)l->count < 0;
}
