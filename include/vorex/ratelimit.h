/*
 * Rate limiting of messages: a burst of events per interval; refused
 * events are counted and reported when a new interval starts.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/jiffies.h>
#include <vorex/spinlock.h>

#define DEFAULT_RATELIMIT_INTERVAL (5 * HZ)
#define DEFAULT_RATELIMIT_BURST 10

/* Report refused events only when the owner releases the state. */
#define RATELIMIT_MSG_ON_RELEASE 0x1
/* The window has been started. */
#define RATELIMIT_INITIALIZED 0x2

struct ratelimit_state {
	raw_spinlock_t lock; /* only ever try-locked */
	int interval;	     /* window in jiffies; 0: never limit */
	int burst;	     /* events per window; <= 0: always limit */
	atomic_t rs_n_left;  /* events still allowed in this window */
	atomic_t missed;     /* events refused since the last report */
	unsigned int flags;
	unsigned long begin; /* start of the current window */
};

#define RATELIMIT_STATE_INIT_FLAGS(name, interval_init, burst_init, flags_init) \
	{                                                                        \
		__RAW_SPIN_LOCK_UNLOCKED(name.lock), (interval_init), (burst_init), \
		ATOMIC_INIT(0), ATOMIC_INIT(0), (flags_init), 0                       \
	}
#define RATELIMIT_STATE_INIT(name, interval_init, burst_init) \
	RATELIMIT_STATE_INIT_FLAGS(name, interval_init, burst_init, 0)

#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	struct ratelimit_state name = RATELIMIT_STATE_INIT(name, interval_init, burst_init)

static inline void ratelimit_state_init(struct ratelimit_state *rs, int interval, int burst)
{
	*rs = {};
	raw_spin_lock_init(&rs->lock);
	rs->interval = interval;
	rs->burst = burst;
}

static inline void ratelimit_set_flags(struct ratelimit_state *rs, unsigned long flags)
{
	rs->flags = flags;
}

static inline int ratelimit_state_get_miss(struct ratelimit_state *rs)
{
	return atomic_read(&rs->missed);
}

/* Takes and zeroes the refused-event count. */
static inline int ratelimit_state_reset_miss(struct ratelimit_state *rs)
{
	return atomic_xchg(&rs->missed, 0);
}

/* 1: the event may proceed; 0: suppressed. func names the caller in the report. */
int ___ratelimit(struct ratelimit_state *rs, const char *func);
#define __ratelimit(state) ___ratelimit(state, __func__)
