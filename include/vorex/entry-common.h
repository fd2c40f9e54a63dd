/* Entry and exit accounting around exceptions, interrupts and NMIs. */
#pragma once

#include <vorex/compiler.h>

struct pt_regs;

/* What irqentry_enter found, handed back to irqentry_exit. */
typedef struct irqentry_state {
	union {
		bool exit_rcu;
		bool lockdep;
	};
} irqentry_state_t;

extern "C" irqentry_state_t irqentry_enter(struct pt_regs *regs);
extern "C" void irqentry_exit(struct pt_regs *regs, irqentry_state_t state);
extern "C" void irqentry_enter_from_user_mode(struct pt_regs *regs);
extern "C" void irqentry_exit_to_user_mode(struct pt_regs *regs);
extern "C" irqentry_state_t irqentry_nmi_enter(struct pt_regs *regs);
extern "C" void irqentry_nmi_exit(struct pt_regs *regs, irqentry_state_t irq_state);
