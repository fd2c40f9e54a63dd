/* The legacy 8259A interrupt controller pair and its null replacement. */
#pragma once

#include <vorex/spinlock_types.h>
#include <vorex/types.h>

struct irq_chip;

/* Ports of the master and the slave and the edge/level control registers. */
#define PIC_MASTER_CMD		0x20
#define PIC_MASTER_IMR		0x21
#define PIC_MASTER_ISR		PIC_MASTER_CMD
#define PIC_MASTER_POLL		PIC_MASTER_ISR
#define PIC_MASTER_OCW3		PIC_MASTER_ISR
#define PIC_SLAVE_CMD		0xa0
#define PIC_SLAVE_IMR		0xa1
#define PIC_ELCR1		0x4d0
#define PIC_ELCR2		0x4d1

/* The slave is cascaded on master input 2. */
#define PIC_CASCADE_IR		2
#define MASTER_ICW4_DEFAULT	0x01
#define SLAVE_ICW4_DEFAULT	0x01
#define PIC_ICW4_AEOI		2

/* Cached masks, bit set = masked: low byte master, high byte slave. */
extern u16 pic_cached_mask;
static inline u8 cached_master_mask(void) { return pic_cached_mask & 0xff; }
static inline u8 cached_slave_mask(void) { return pic_cached_mask >> 8; }

extern raw_spinlock_t pic_lock;

struct legacy_pic {
	int nr_legacy_irqs;
	struct irq_chip *chip;
	void (*mask)(unsigned int irq);
	void (*unmask)(unsigned int irq);
	void (*mask_all)(void);
	void (*restore_mask)(void);
	void (*init)(int auto_eoi);
	int (*probe)(void);
	int (*irq_pending)(unsigned int irq);
	void (*make_irq)(unsigned int irq);
};

extern struct legacy_pic *legacy_pic;
extern struct legacy_pic null_legacy_pic;
extern struct legacy_pic default_legacy_pic;
extern struct irq_chip i8259A_chip;

/* The firmware's interrupt table says the machine is PC-AT compatible: a
 * legacy PIC is there and need not be probed. */
extern bool legacy_pic_pcat_compat;

static inline int nr_legacy_irqs(void)
{
	return legacy_pic->nr_legacy_irqs;
}

void i8259A_suspend(void);
void i8259A_resume(void);
void i8259A_shutdown(void);
