/* Hard-interrupt context entry and exit. */
#pragma once

#include <vorex/preempt.h>

/* Enter and leave hard-interrupt context (interrupt handlers run between). */
extern "C" void irq_enter_rcu(void);
extern "C" void irq_exit_rcu(void);

/* The bare count change, for handlers that run nothing else. */
static __always_inline void __irq_enter_raw(void) { __preempt_count_add(HARDIRQ_OFFSET); }
static __always_inline void __irq_exit_raw(void) { __preempt_count_sub(HARDIRQ_OFFSET); }
