/*
 * Message rate limiting. Callable from any context, NMI included: the
 * lock is only ever try-locked; whoever does not get it falls back to the
 * atomic per-window counter.
 */
#include <vorex/bug.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>

/*
 * Seams until the time and log subsystems provide them: the tick counter
 * (stands still at 0 until a timer advances it) and the any-context log
 * call (prints directly). Real definitions replace these weak ones.
 */
__weak volatile unsigned long jiffies;

extern "C" __printf(1, 2) int _printk_deferred(const char *fmt, ...);
extern "C" __weak int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

static inline bool ratelimit_trylock(struct ratelimit_state *rs, unsigned long *flags)
{
	local_irq_save(*flags);
	if (raw_spin_trylock(&rs->lock))
		return true;
	local_irq_restore(*flags);
	return false;
}

static inline void ratelimit_unlock(struct ratelimit_state *rs, unsigned long flags)
{
	raw_spin_unlock(&rs->lock);
	local_irq_restore(flags);
}

/* Take one event from the window's allowance, never driving it below zero for a grant. */
static inline bool ratelimit_take(struct ratelimit_state *rs)
{
	return atomic_read(&rs->rs_n_left) > 0 && atomic_dec_return(&rs->rs_n_left) >= 0;
}

int ___ratelimit(struct ratelimit_state *rs, const char *func)
{
	/* Read once: callers may change them under us. */
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	unsigned long flags;
	int ret = 0;

	if (interval <= 0 || burst <= 0) {
		WARN_ONCE(interval < 0 || burst < 0,
			  "Negative interval (%d) or burst (%d): Uninitialized ratelimit_state structure?\n",
			  interval, burst);
		ret = interval == 0 || burst > 0;
		/* Restart the window once limiting is enabled again. */
		if ((READ_ONCE(rs->flags) & RATELIMIT_INITIALIZED) && (interval || burst) &&
		    ratelimit_trylock(rs, &flags)) {
			rs->flags &= ~RATELIMIT_INITIALIZED;
			ratelimit_unlock(rs, flags);
		}
		goto out;
	}

	if (!ratelimit_trylock(rs, &flags)) {
		/* Someone else holds the window: use what is left of it. */
		if ((READ_ONCE(rs->flags) & RATELIMIT_INITIALIZED) && ratelimit_take(rs))
			ret = 1;
		goto out;
	}

	if (!(rs->flags & RATELIMIT_INITIALIZED)) {
		rs->begin = jiffies;
		rs->flags |= RATELIMIT_INITIALIZED;
		atomic_set(&rs->rs_n_left, burst);
	}

	if (time_is_before_jiffies(rs->begin + interval)) {
		atomic_set(&rs->rs_n_left, burst);
		rs->begin = jiffies;
		if (!(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			int m = ratelimit_state_reset_miss(rs);

			if (m)
				_printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, m);
		}
	}
	if (ratelimit_take(rs))
		ret = 1;
	ratelimit_unlock(rs, flags);
out:
	if (!ret)
		atomic_inc(&rs->missed);
	return ret;
}
