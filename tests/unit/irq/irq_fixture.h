// A recording chip and a line on it, for the descriptor and flow tests.
#pragma once

#include <string>
#include <vector>

#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>

extern std::vector<std::string> chip_calls;
extern struct irq_chip rec_chip;		// mask, unmask, ack, eoi, set_type
extern struct irq_chip rec_chip_eoi_if_handled;	// the same with IRQCHIP_EOI_IF_HANDLED
extern int rec_set_type_ret;

// The action handler: records "H", returns rec_handler_ret.
irqreturn_t rec_handler(int irq, void *dev_id);
extern irqreturn_t rec_handler_ret;
extern void *rec_handler_last_dev;
// Thread wake-ups asked for by handlers.
extern int thread_wakes;

// Maple tree and default affinity, once per process.
void irq_core_init();

struct irq_line {
	unsigned int irq = 0;
	irq_desc *desc = nullptr;
	irqaction act{};

	// A fresh number with the chip and flow handler installed; the
	// recorders are reset.
	void make(irq_flow_handler_t flow, struct irq_chip *chip = &rec_chip);
	~irq_line();
};
