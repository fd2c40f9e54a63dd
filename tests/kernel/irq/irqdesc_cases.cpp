// The descriptor core on the real machine: the legacy numbers exist from
// boot, and a dynamically numbered line runs its action through its flow
// handler from hard-interrupt context, counted on this CPU's dynamic
// per-CPU counter and in the CPU's total.
#include <asm/irqflags.h>
#include <vorex/errno.h>
#include <vorex/hardirq.h>
#include <vorex/interrupt.h>
#include <vorex/irq.h>
#include <vorex/irqdesc.h>
#include <vorex/irqnr.h>
#include <vorex/kernel_stat.h>
#include <vorex/rcupdate.h>

#include "../../kernel/irq/internals.h"
#include "ktest.h"

static int kt_irq_calls;
static bool kt_irq_in_hardirq;

static irqreturn_t kt_irq_handler(int irq, void *dev_id)
{
	kt_irq_calls++;
	kt_irq_in_hardirq = in_hardirq() && irqs_disabled();
	*static_cast<int *>(dev_id) = irq;
	return IRQ_HANDLED;
}

KTEST(irq, legacy_numbers_exist_from_boot)
{
	for (unsigned int i = 0; i < 16; i++)
		KT_EXPECT(irq_to_desc(i) != nullptr);
	KT_EXPECT(irq_get_nr_irqs() >= 16);
	KT_EXPECT_EQ(irq_get_next_irq(0), 0);
}

KTEST(irq, dynamic_line_runs_its_action)
{
	static struct irqaction act;
	int seen = -1;
	int irq = irq_alloc_desc(0);

	KT_ASSERT(irq >= 16);
	struct irq_desc *desc = irq_to_desc(irq);
	KT_ASSERT(desc != nullptr);
	irq_set_chip_and_handler_name(irq, &dummy_irq_chip, handle_simple_irq, "kt");
	KT_EXPECT(desc->handle_irq == handle_simple_irq);

	act.handler = kt_irq_handler;
	act.dev_id = &seen;
	act.irq = irq;
	act.name = "kt";
	unsigned long flags;
	local_irq_save(flags);
	desc->action = &act;
	irq_enable(desc);
	unsigned long before = kstat_cpu_irqs_sum(0);

	__irq_enter_raw();
	KT_EXPECT_EQ(generic_handle_irq(irq), 0);
	KT_EXPECT_EQ(generic_handle_irq(irq), 0);
	__irq_exit_raw();

	desc->action = nullptr;
	local_irq_restore(flags);

	KT_EXPECT_EQ(kt_irq_calls, 2);
	KT_EXPECT(kt_irq_in_hardirq);
	KT_EXPECT_EQ(seen, irq);
	KT_EXPECT_EQ(kstat_irqs_cpu(irq, 0), 2);
	KT_EXPECT_EQ(kstat_irqs_usr(irq), 2);
	KT_EXPECT_EQ(kstat_cpu_irqs_sum(0) - before, 2);

	irq_free_desc(irq);
	KT_EXPECT(irq_to_desc(irq) == nullptr);
	KT_EXPECT_EQ(generic_handle_irq(irq), -EINVAL);
	rcu_barrier();
}
