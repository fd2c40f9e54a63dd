// IRQ work, until the IRQ-work interrupt, the tick and cross-CPU calls exist.
//
// Seam: work is claimed and queued on this CPU's raised or lazy list as it
// will be; raised work also raises the IRQ-work interrupt, which does
// nothing until the local APIC is up. No tick runs the lazy list.
// Queued work also runs at irq_work_run_seam(): the printk core calls it
// at the end of every vprintk_emit and the printk-safe sections call it
// when the outermost one ends, so work queued in NMI context or inside a
// section runs at the next point outside them and no record is stranded.
// Only this CPU queues and runs work (there are no other CPUs yet).
#include <asm/irqflags.h>
#include <vorex/bug.h>
#include <vorex/container_of.h>
#include <vorex/irq_work.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>

// Raises the IRQ-work interrupt on this CPU; nothing where interrupt
// dispatch is not linked.
__weak void arch_irq_work_raise(void) {}

static DEFINE_PER_CPU(struct llist_head, raised_list);
static DEFINE_PER_CPU(struct llist_head, lazy_list);
static DEFINE_PER_CPU(int, irq_work_seam_running);

/* Claim the work: false if it is already pending (and will run anyway). */
static bool irq_work_claim(struct irq_work *work)
{
	int oflags = __atomic_fetch_or(&work->node.a_flags.counter, IRQ_WORK_CLAIMED | CSD_TYPE_IRQ_WORK,
				       __ATOMIC_SEQ_CST);
	return !(oflags & IRQ_WORK_PENDING);
}

extern "C" bool irq_work_queue(struct irq_work *work)
{
	if (!irq_work_claim(work))
		return false;

	preempt_disable();
	if (atomic_read(&work->node.a_flags) & IRQ_WORK_LAZY) {
		llist_add(&work->node.llist, this_cpu_ptr(&lazy_list));
	} else {
		llist_add(&work->node.llist, this_cpu_ptr(&raised_list));
		// Once the local APIC is up, the IRQ-work vector runs it.
		arch_irq_work_raise();
	}
	preempt_enable();
	return true;
}

// No cross-CPU calls exist: work aimed at another CPU is refused.
extern "C" bool irq_work_queue_on(struct irq_work *work, int cpu)
{
	if (cpu == smp_processor_id())
		return irq_work_queue(work);
	WARN_ON_ONCE(1);
	return false;
}

extern "C" void irq_work_single(void *arg)
{
	struct irq_work *work = static_cast<struct irq_work *>(arg);
	int flags;

	/* From here on the work may be queued again. */
	flags = atomic_read(&work->node.a_flags);
	flags &= ~IRQ_WORK_PENDING;
	atomic_set(&work->node.a_flags, flags);
	smp_mb();

	work->func(work);

	/* Unless it was queued again meanwhile, it is idle now. */
	int expected = flags;
	__atomic_compare_exchange_n(&work->node.a_flags.counter, &expected, flags & ~IRQ_WORK_BUSY, false,
				    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

static void irq_work_run_list(struct llist_head *list)
{
	struct llist_node *llnode;

	/* Only irq_work_run_seam() runs the lists, with interrupts disabled. */
	if (llist_empty(list))
		return;

	llnode = llist_del_all(list);
	while (llnode) {
		struct llist_node *next = READ_ONCE(llnode->next);
		struct __call_single_node *node = container_of(llnode, &__call_single_node::llist);

		irq_work_single(container_of(node, &irq_work::node));
		llnode = next;
	}
}

extern "C" void irq_work_run(void)
{
	irq_work_run_list(this_cpu_ptr(&raised_list));
	irq_work_run_list(this_cpu_ptr(&lazy_list));
}

void irq_work_run_seam(void)
{
	unsigned long flags;

	if (in_nmi() || is_printk_legacy_deferred())
		return;
	if (llist_empty(this_cpu_ptr(&raised_list)) && llist_empty(this_cpu_ptr(&lazy_list)))
		return;

	local_irq_save(flags);
	/* Work that prints may end sections or print itself: no nested runs. */
	if (!this_cpu_read(irq_work_seam_running)) {
		this_cpu_write(irq_work_seam_running, 1);
		while (!llist_empty(this_cpu_ptr(&raised_list)) || !llist_empty(this_cpu_ptr(&lazy_list)))
			irq_work_run();
		this_cpu_write(irq_work_seam_running, 0);
	}
	local_irq_restore(flags);
}

// Nothing runs this CPU's lists on its own: work still queued here is run
// now, which is what waiting for it would end in.
extern "C" void irq_work_sync(struct irq_work *work)
{
	unsigned long flags;

	if (!irq_work_is_busy(work))
		return;
	local_irq_save(flags);
	irq_work_run();
	local_irq_restore(flags);
	WARN_ON_ONCE(irq_work_is_busy(work));
}
