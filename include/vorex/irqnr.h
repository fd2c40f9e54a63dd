/* The interrupt-number space. */
#pragma once

#include <vorex/types.h>

/* Compile-time maximum of preallocated and initially usable numbers. */
#define NR_IRQS 33024
/* Largest number an allocation may hand out. */
#define IRQ_BITMAP_BITS 2147483647u

extern "C" unsigned int irq_get_nr_irqs(void) __attribute__((pure));
extern "C" unsigned int irq_set_nr_irqs(unsigned int nr);

struct irq_desc;
extern struct irq_desc *irq_to_desc(unsigned int irq);
extern unsigned int irq_get_next_irq(unsigned int offset);

/* Every existing descriptor, in number order. */
#define for_each_irq_desc(irq, desc)                                                          \
	for ((irq) = 0, (desc) = irq_to_desc(irq); (irq) < irq_get_nr_irqs();                   \
	     (irq)++, (desc) = irq_to_desc(irq))                                                 \
		if (!(desc))                                                                     \
			;                                                                        \
		else

/* Every existing number, in order. */
#define for_each_active_irq(irq)                                                              \
	for ((irq) = irq_get_next_irq(0); (irq) < irq_get_nr_irqs(); (irq) = irq_get_next_irq((irq) + 1))
