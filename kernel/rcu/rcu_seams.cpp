// Grace periods until RCU exists.
//
// Seam: one CPU runs and readers never sleep or get preempted, so once the
// caller of synchronize_rcu or rcu_barrier is outside every read-side
// section, no reader anywhere is inside one: a grace period has passed.
// call_rcu queues the callback; synchronize_rcu and rcu_barrier run the
// whole queue (callbacks queued by callbacks included). Nothing runs the
// queue on its own: there is no tick and no soft interrupt yet.
#include <asm/irqflags.h>
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/rcupdate.h>

int rcu_seam_read_nesting;

static struct rcu_head *rcu_seam_head;
static struct rcu_head **rcu_seam_tail = &rcu_seam_head;
static bool rcu_seam_running;

extern "C" void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	unsigned long flags;

	head->func = func;
	head->next = nullptr;
	local_irq_save(flags);
	*rcu_seam_tail = head;
	rcu_seam_tail = &head->next;
	local_irq_restore(flags);
}

static void rcu_seam_run_queue(void)
{
	unsigned long flags;

	// A wait from inside a read-side section would free what the reader holds.
	WARN_ON_ONCE(rcu_seam_read_nesting != 0);
	// Callbacks that wait for a grace period themselves see theirs end here.
	if (rcu_seam_running)
		return;
	rcu_seam_running = true;
	for (;;) {
		local_irq_save(flags);
		struct rcu_head *list = rcu_seam_head;
		rcu_seam_head = nullptr;
		rcu_seam_tail = &rcu_seam_head;
		local_irq_restore(flags);
		if (!list)
			break;
		while (list) {
			struct rcu_head *next = list->next;
			list->func(list);
			list = next;
		}
	}
	rcu_seam_running = false;
}

__weak void synchronize_rcu(void)
{
	rcu_seam_run_queue();
}

extern "C" __weak void rcu_barrier(void)
{
	rcu_seam_run_queue();
}
