/*
 * Running interrupt handlers on the per-CPU interrupt stack.
 *
 * The stack's top slot (hardirq_stack_ptr) receives the interrupted stack
 * pointer, which links the two stacks for the unwinder; the switch back
 * reloads it from there.
 */
#pragma once

#include <asm/cpu_entry_area.h>
#include <asm/ptrace.h>
#include <vorex/hardirq.h>
#include <vorex/percpu.h>
#include <vorex/types.h>

DECLARE_PER_CPU(bool, hardirq_stack_inuse);

/* Calls func(arg0, arg1) with rsp at tos (a stack's top slot). */
extern "C" void call_on_irqstack(void *tos, void (*func)(void *, unsigned long), void *arg0, unsigned long arg1);

template <typename Fn>
static __always_inline void __run_on_irqstack(struct pt_regs *regs, void (*body)(void *, unsigned long), void *arg0,
					      unsigned long arg1)
{
	// From user mode the task stack is empty below the frame; an interrupt
	// that arrives while the interrupt stack is in use stays on it.
	if (user_mode(regs) || __this_cpu_read(hardirq_stack_inuse)) {
		body(arg0, arg1);
		return;
	}
	__this_cpu_write(hardirq_stack_inuse, true);
	call_on_irqstack(__this_cpu_read(hardirq_stack_ptr), body, arg0, arg1);
	__this_cpu_write(hardirq_stack_inuse, false);
}

/* Runs func(regs, vector) between irq_enter_rcu and irq_exit_rcu. */
static __always_inline void run_irq_on_irqstack_cond(void (*func)(struct pt_regs *, u32), struct pt_regs *regs,
						     u32 vector)
{
	struct call {
		void (*func)(struct pt_regs *, u32);
		struct pt_regs *regs;
	} c = { func, regs };
	__run_on_irqstack<call>(
		regs,
		[](void *p, unsigned long v) {
			auto *c = static_cast<struct call *>(p);
			irq_enter_rcu();
			c->func(c->regs, u32(v));
			irq_exit_rcu();
		},
		&c, vector);
}

/* Runs func(regs) between irq_enter_rcu and irq_exit_rcu. */
static __always_inline void run_sysvec_on_irqstack_cond(void (*func)(struct pt_regs *), struct pt_regs *regs)
{
	__run_on_irqstack<void>(
		regs,
		[](void *p, unsigned long f) {
			irq_enter_rcu();
			reinterpret_cast<void (*)(struct pt_regs *)>(f)(static_cast<struct pt_regs *>(p));
			irq_exit_rcu();
		},
		regs, reinterpret_cast<unsigned long>(func));
}
