/*
 * NMI handling behind the entry stub: keeps the handler from running
 * re-entrantly on a CPU, saves what an NMI may clobber (CR2, DR7),
 * dispatches to handler lists by type, falls back to the chipset's reason
 * port, swallows the back-to-back NMI a multi-event NMI already handled and
 * reports unknown ones.
 */
#include <asm/cpufeature.h>
#include <asm/debugreg.h>
#include <asm/idtentry.h>
#include <asm/io.h>
#include <asm/nmi.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <asm/x86_init.h>
#include <vorex/bug.h>
#include <vorex/cpumask.h>
#include <vorex/delay.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/kdebug.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>
#include <vorex/rculist.h>
#include <vorex/sched/clock.h>
#include <vorex/sched/debug.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>
#include <vorex/string.h>


/* Counts NMIs per CPU until the interrupt statistics exist. */
void inc_nmi_count(void);
/* Answers a crash-shutdown request while waiting for the reason port. */
void run_crash_ipi_callback(struct pt_regs *regs);
/* Tells the lockup detector this CPU is making progress. */
void touch_nmi_watchdog(void);

struct nmi_desc {
	raw_spinlock_t lock;
	nmi_handler_t emerg_handler;
	struct list_head head;
};

#define NMI_DESC_INIT(type) \
	{ __RAW_SPIN_LOCK_UNLOCKED(nmi_desc[type].lock), nullptr, LIST_HEAD_INIT(nmi_desc[type].head) }

static struct nmi_desc nmi_desc[NMI_MAX] = {
	NMI_DESC_INIT(NMI_LOCAL),
	NMI_DESC_INIT(NMI_UNKNOWN),
	NMI_DESC_INIT(NMI_SERR),
	NMI_DESC_INIT(NMI_IO_CHECK),
};

static DEFINE_PER_CPU(struct nmi_stats, nmi_stats);

int unknown_nmi_panic;
int panic_on_unrecovered_nmi;
int panic_on_io_nmi;
u64 nmi_longest_ns = 1000000; /* 1 ms */

/* NMIs are ignored (but still counted) while this is non-zero. */
static int nmi_ignore_count;

/* Only one CPU reads the chipset's reason port at a time. */
static DEFINE_RAW_SPINLOCK(nmi_reason_lock);

static int __init setup_unknown_nmi_panic(char *str)
{
	unknown_nmi_panic = 1;
	return 0;
}
/* Taken in the early pass: the general boot-option pass does not run yet. */
early_param("unknown_nmi_panic", setup_unknown_nmi_panic);

struct nmi_stats *nmi_stats_of(int cpu)
{
	return per_cpu_ptr(&nmi_stats, cpu);
}

static DEFINE_RATELIMIT_STATE(nmi_duration_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

static void nmi_check_duration(struct nmiaction *action, u64 duration)
{
	if (duration < nmi_longest_ns || duration < action->max_duration)
		return;

	action->max_duration = duration;

	/* Not every long-running handler is worth a line each time. */
	if (__ratelimit(&nmi_duration_rs)) {
		int remainder_ns = duration % 1000000;
		u64 decimal_msecs = duration / 1000000;
		pr_info("INFO: NMI handler (%ps) took too long to run: %lld.%03d msecs\n", (void *)action->handler,
			(long long)decimal_msecs, remainder_ns / 1000);
	}
}

int nmi_handle(unsigned int type, struct pt_regs *regs)
{
	struct nmi_desc *desc = &nmi_desc[type];
	nmi_handler_t ehandler;
	struct nmiaction *a;
	int handled = 0;

	/* An emergency handler pre-empts the whole list (crash shutdown). */
	ehandler = READ_ONCE(desc->emerg_handler);
	if (ehandler)
		return ehandler(type, regs);

	rcu_read_lock();

	/* Every handler runs: several sources may have raised the one NMI. */
	list_for_each_entry_rcu(a, &desc->head, list) {
		u64 before = sched_clock();
		int thishandled = a->handler(type, regs);
		handled += thishandled;
		s64 delta = sched_clock() - before;

		if (delta < 0) {
			static bool warned;
			if (!warned) {
				warned = true;
				pr_warn("NMI handler (%ps): sched_clock() went backwards by %lld ns on CPU%d\n",
					(void *)a->handler, (long long)-delta, smp_processor_id());
			}
			continue;
		}
		nmi_check_duration(a, delta);
	}

	rcu_read_unlock();

	return handled;
}

int __register_nmi_handler(unsigned int type, struct nmiaction *action)
{
	struct nmi_desc *desc = &nmi_desc[type];
	unsigned long flags;

	if (WARN_ON_ONCE(!action->handler || !list_empty(&action->list)))
		return -EINVAL;

	raw_spin_lock_irqsave(&desc->lock, flags);

	/* The chipset sources have one owner each; a second is odd but allowed. */
	WARN_ON_ONCE(type == NMI_SERR && !list_empty(&desc->head));
	WARN_ON_ONCE(type == NMI_IO_CHECK && !list_empty(&desc->head));

	if (action->flags & NMI_FLAG_FIRST)
		list_add_rcu(&action->list, &desc->head);
	else
		list_add_tail_rcu(&action->list, &desc->head);

	raw_spin_unlock_irqrestore(&desc->lock, flags);
	return 0;
}

void unregister_nmi_handler(unsigned int type, const char *name)
{
	struct nmi_desc *desc = &nmi_desc[type];
	struct nmiaction *n, *found = nullptr;
	unsigned long flags;

	raw_spin_lock_irqsave(&desc->lock, flags);

	list_for_each_entry_rcu(n, &desc->head, list) {
		/* The name is the key: the first match goes. */
		if (!strcmp(n->name, name)) {
			WARN(in_nmi(), "Trying to free NMI (%s) from NMI context!\n", n->name);
			list_del_rcu(&n->list);
			found = n;
			break;
		}
	}

	raw_spin_unlock_irqrestore(&desc->lock, flags);

	if (found) {
		/* Readers in an NMI may still be on it; then it may be reused. */
		synchronize_rcu();
		INIT_LIST_HEAD(&found->list);
	}
}

void set_emergency_nmi_handler(unsigned int type, nmi_handler_t handler)
{
	struct nmi_desc *desc = &nmi_desc[type];

	if (WARN_ON_ONCE(desc->emerg_handler == handler))
		return;
	desc->emerg_handler = handler;

	/* Visible to every CPU before an NMI that relies on it is sent. */
	smp_wmb();
}

unsigned char default_get_nmi_reason(void)
{
	return inb(NMI_REASON_PORT);
}

static void pci_serr_error(unsigned char reason, struct pt_regs *regs)
{
	/* The chipset owner may claim it. */
	if (nmi_handle(NMI_SERR, regs))
		return;

	pr_emerg("NMI: PCI system error (SERR) for reason %02x on CPU %d.\n", reason, smp_processor_id());

	if (panic_on_unrecovered_nmi)
		nmi_panic(regs, "NMI: Not continuing");

	pr_emerg("Dazed and confused, but trying to continue\n");

	/* Clear and disable the PCI SERR line. */
	reason = (reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_SERR;
	outb(reason, NMI_REASON_PORT);
}

static void io_check_error(unsigned char reason, struct pt_regs *regs)
{
	unsigned long i;

	if (nmi_handle(NMI_IO_CHECK, regs))
		return;

	pr_emerg("NMI: IOCK error (debug interrupt?) for reason %02x on CPU %d.\n", reason, smp_processor_id());
	show_regs(regs);

	if (panic_on_io_nmi) {
		nmi_panic(regs, "NMI IOCK error: Not continuing");
		/* Only returns while a panic is already going on elsewhere. */
		return;
	}

	/* Re-enable the IOCK line after about 2 s. */
	reason = (reason & NMI_REASON_CLEAR_MASK) | NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);

	i = 19999;
	while (--i) {
		touch_nmi_watchdog();
		udelay(100);
	}

	reason &= ~NMI_REASON_CLEAR_IOCHK;
	outb(reason, NMI_REASON_PORT);
}

static DEFINE_RATELIMIT_STATE(unknown_nmi_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
static DEFINE_RATELIMIT_STATE(unknown_nmi_dazed_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

static void unknown_nmi_error(unsigned char reason, struct pt_regs *regs)
{
	int handled;

	/* Handlers for sources that cannot tell they raised it try last. */
	handled = nmi_handle(NMI_UNKNOWN, regs);
	if (handled) {
		__this_cpu_add(nmi_stats.unknown, handled);
		return;
	}

	__this_cpu_add(nmi_stats.unknown, 1);

	if (__ratelimit(&unknown_nmi_rs))
		printk(KERN_EMERG "Uhhuh. NMI received for unknown reason %02x on CPU %d.\n", reason,
		       smp_processor_id());

	if (unknown_nmi_panic || panic_on_unrecovered_nmi)
		nmi_panic(regs, "NMI: Not continuing");

	if (__ratelimit(&unknown_nmi_dazed_rs))
		printk(KERN_EMERG "Dazed and confused, but trying to continue\n");
}

static DEFINE_PER_CPU(bool, swallow_nmi);
static DEFINE_PER_CPU(unsigned long, last_nmi_rip);

void default_do_nmi(struct pt_regs *regs)
{
	unsigned char reason = 0;
	int handled;
	bool b2b = false;

	/*
	 * An NMI that handled several events may have handled the one behind
	 * it too; that one arrives back-to-back, on the same instruction.
	 */
	if (regs->ip == __this_cpu_read(last_nmi_rip))
		b2b = true;
	else
		__this_cpu_write(swallow_nmi, false);

	__this_cpu_write(last_nmi_rip, regs->ip);

	handled = nmi_handle(NMI_LOCAL, regs);
	__this_cpu_add(nmi_stats.normal, handled);
	if (handled) {
		/* Several events: the next NMI may be one of them, already handled. */
		if (handled > 1)
			__this_cpu_write(swallow_nmi, true);
		return;
	}

	/*
	 * One CPU at a time reads the chipset's reason; while waiting, keep
	 * answering a crash shutdown, which may be what holds the lock.
	 */
	while (!raw_spin_trylock(&nmi_reason_lock)) {
		run_crash_ipi_callback(regs);
		cpu_relax();
	}

	reason = x86_platform.get_nmi_reason();

	if (reason & NMI_REASON_MASK) {
		if (reason & NMI_REASON_SERR)
			pci_serr_error(reason, regs);
		else if (reason & NMI_REASON_IOCHK)
			io_check_error(reason, regs);

		__this_cpu_add(nmi_stats.external, 1);
		raw_spin_unlock(&nmi_reason_lock);
		return;
	}
	raw_spin_unlock(&nmi_reason_lock);

	if (b2b && __this_cpu_read(swallow_nmi))
		__this_cpu_add(nmi_stats.swallow, 1);
	else
		unknown_nmi_error(reason, regs);
}

/*
 * An NMI taken while this CPU runs the handler (possible once an inner
 * exception's IRET re-enabled NMIs) only latches: the running instance
 * goes round once more. The entry stub's nesting protocol keeps the NMI
 * stack intact; this keeps the handler from running re-entrantly.
 */
enum nmi_states {
	NMI_NOT_RUNNING = 0,
	NMI_EXECUTING,
	NMI_LATCHED,
};
static DEFINE_PER_CPU(int, nmi_state);
static DEFINE_PER_CPU(unsigned long, nmi_cr2);
static DEFINE_PER_CPU(unsigned long, nmi_dr7);

static __always_inline void write_cr2(unsigned long val)
{
#ifdef VOREX_HOST_TEST
	host_cr2 = val;
#else
	asm volatile("mov %0, %%cr2" : : "r"(val) : "memory");
#endif
}

DEFINE_IDTENTRY_RAW(exc_nmi)
{
	irqentry_state_t irq_state;

	/* An offline CPU takes NMIs only for the microcode loader, which has none pending. */
	if (!cpumask_test_cpu(smp_processor_id(), cpu_online_mask))
		return;

	if (this_cpu_read(nmi_state) != NMI_NOT_RUNNING) {
		this_cpu_write(nmi_state, NMI_LATCHED);
		return;
	}
	this_cpu_write(nmi_state, NMI_EXECUTING);
	this_cpu_write(nmi_cr2, native_read_cr2());

nmi_restart:
	/* A breakpoint inside the handler would re-enable NMIs on its IRET. */
	this_cpu_write(nmi_dr7, local_db_save());

	irq_state = irqentry_nmi_enter(regs);

	inc_nmi_count();

	if (!READ_ONCE(nmi_ignore_count))
		default_do_nmi(regs);

	irqentry_nmi_exit(regs, irq_state);

	local_db_restore(this_cpu_read(nmi_dr7));

	/* A page fault in the handler overwrote the interrupted code's CR2. */
	if (unlikely(this_cpu_read(nmi_cr2) != native_read_cr2()))
		write_cr2(this_cpu_read(nmi_cr2));

	if (this_cpu_dec_return(nmi_state))
		goto nmi_restart;
}

/* The same, for an NMI that caused a virtual-machine exit. */
extern "C" void exc_nmi_kvm_vmx(struct pt_regs *regs)
{
	exc_nmi(regs);
}

void stop_nmi(void)
{
	__atomic_fetch_add(&nmi_ignore_count, 1, __ATOMIC_SEQ_CST);
}

void restart_nmi(void)
{
	__atomic_fetch_sub(&nmi_ignore_count, 1, __ATOMIC_SEQ_CST);
}

void local_touch_nmi(void)
{
	__this_cpu_write(last_nmi_rip, 0);
}
