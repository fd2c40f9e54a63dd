// Seam: no soft interrupts exist yet, so re-enabling bottom halves only
// gives back the count; nothing is pending to run.
#include <vorex/bug.h>
#include <vorex/hardirq.h>
#include <vorex/preempt.h>

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_sub(cnt);
	barrier();
}

void _local_bh_enable(void)
{
	__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

// Seam: no soft interrupts run on interrupt exit yet; entering and leaving
// hard-interrupt context is only the count.
extern "C" __weak void irq_enter_rcu(void)
{
	__preempt_count_add(HARDIRQ_OFFSET);
}

extern "C" __weak void irq_exit_rcu(void)
{
	__preempt_count_sub(HARDIRQ_OFFSET);
}
