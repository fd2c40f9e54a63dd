/* Timers that run a callback in soft-interrupt context at a jiffy. */
#pragma once

#include <type_traits>

#include <vorex/container_of.h>
#include <vorex/list.h>
#include <vorex/types.h>

struct timer_list {
	struct hlist_node entry;
	unsigned long expires;
	void (*function)(struct timer_list *);
	u32 flags;
};

#define TIMER_CPUMASK		0x0003FFFF
#define TIMER_PINNED		0x00200000

#define timer_container_of(var, callback_timer, timer_fieldname) \
	container_of(callback_timer, &std::remove_pointer_t<__typeof__(var)>::timer_fieldname)

static inline void timer_setup(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags)
{
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->expires = 0;
	timer->function = func;
	timer->flags = flags;
}

/* Queued and not yet run. */
static inline bool timer_pending(const struct timer_list *timer)
{
	return timer->entry.pprev != nullptr;
}

/* Queues the timer on that CPU for timer->expires. */
void add_timer_on(struct timer_list *timer, int cpu);
/* Takes a pending timer off its queue: 1 when it was pending, 0 when not,
 * -1 when its callback is running now. */
int try_to_del_timer_sync(struct timer_list *timer);
