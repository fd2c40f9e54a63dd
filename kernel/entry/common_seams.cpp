// Seam: generic entry and exit work (context tracking, RCU, lockdep,
// preemption and exit-to-user work) does not exist yet. Only the NMI
// variants have a count to keep: they mark NMI and hard-interrupt context.
#include <vorex/entry-common.h>
#include <vorex/preempt.h>

extern "C" __weak irqentry_state_t irqentry_enter(struct pt_regs *regs)
{
	return irqentry_state_t{ { false } };
}

extern "C" __weak void irqentry_exit(struct pt_regs *regs, irqentry_state_t state) {}

extern "C" __weak void irqentry_enter_from_user_mode(struct pt_regs *regs) {}

extern "C" __weak void irqentry_exit_to_user_mode(struct pt_regs *regs) {}

extern "C" __weak irqentry_state_t irqentry_nmi_enter(struct pt_regs *regs)
{
	__preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET);
	return irqentry_state_t{ { false } };
}

extern "C" __weak void irqentry_nmi_exit(struct pt_regs *regs, irqentry_state_t irq_state)
{
	__preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET);
}
