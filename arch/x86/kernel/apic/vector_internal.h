/* The vector domain's per-interrupt and per-CPU records. */
#pragma once

#include <asm/hw_irq.h>
#include <vorex/list.h>
#include <vorex/timer.h>

struct apic_chip_data {
	struct irq_cfg hw_irq_cfg;
	unsigned int vector;
	unsigned int prev_vector;
	unsigned int cpu;
	unsigned int prev_cpu;
	unsigned int irq;
	struct hlist_node clist;
	unsigned int move_in_progress : 1, is_managed : 1, can_reserve : 1, has_reserved : 1;
};

/* Old vectors waiting to be freed on a CPU, and the timer that frees them. */
struct vector_cleanup {
	struct hlist_head head;
	struct timer_list timer;
};

/* The cleanup timer's callback: runs on the CPU that held the old vectors. */
void vector_cleanup_callback(struct timer_list *tmr);

/* The system vectors the entry code installed. */
extern unsigned long system_vectors[];
