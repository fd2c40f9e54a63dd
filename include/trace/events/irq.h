/*
 * Interrupt handler trace events. Trace events record nothing yet: these
 * are the call points around each action's handler.
 */
#pragma once

#include <vorex/irqreturn.h>

struct irqaction;

static inline bool trace_irq_handler_entry_enabled(void) { return false; }
static inline void trace_irq_handler_entry(int irq, struct irqaction *action) {}
static inline void trace_irq_handler_exit(int irq, struct irqaction *action, int ret) {}
