/*
 * The preemption word: which contexts the CPU is in. Bits 0-7 count
 * preemption disables (unused: kernel code is not preempted), bits 8-15
 * soft interrupts (0x100 while one is served, 0x200 per bottom-half
 * disable), bits 16-19 hard interrupts, bits 20-23 NMIs.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/percpu.h>

#define PREEMPT_OFFSET 0x1
#define PREEMPT_MASK 0xffu
#define SOFTIRQ_OFFSET 0x100u
#define SOFTIRQ_DISABLE_OFFSET 0x200u
#define SOFTIRQ_MASK 0xff00u
#define HARDIRQ_OFFSET 0x10000u
#define HARDIRQ_MASK 0xf0000u
#define NMI_OFFSET 0x100000u
#define NMI_MASK 0xf00000u

DECLARE_PER_CPU(int, __preempt_count);

static __always_inline int preempt_count(void) { return READ_ONCE(*raw_cpu_ptr(&__preempt_count)); }
static __always_inline void __preempt_count_add(int val) { __this_cpu_add(__preempt_count, val); }
static __always_inline void __preempt_count_sub(int val) { __this_cpu_sub(__preempt_count, val); }

static __always_inline unsigned int irq_count(void) { return preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK); }
static __always_inline unsigned int softirq_count(void) { return preempt_count() & SOFTIRQ_MASK; }
static __always_inline unsigned int hardirq_count(void) { return preempt_count() & HARDIRQ_MASK; }
static __always_inline bool in_nmi(void) { return preempt_count() & NMI_MASK; }
static __always_inline bool in_hardirq(void) { return hardirq_count(); }
static __always_inline bool in_serving_softirq(void) { return softirq_count() & SOFTIRQ_OFFSET; }
static __always_inline bool in_softirq(void) { return softirq_count(); }
static __always_inline bool in_interrupt(void) { return irq_count(); }
static __always_inline bool in_task(void) { return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)); }

/* Kernel code is not preempted: these only keep the compiler in order. */
#define preempt_disable() barrier()
#define preempt_enable() barrier()
#define preempt_enable_no_resched() barrier()
#define preempt_disable_notrace() barrier()
#define preempt_enable_notrace() barrier()
#define migrate_disable() barrier()
#define migrate_enable() barrier()

/* NMI entry and exit as far as the context count goes. */
static __always_inline void nmi_enter(void) { __preempt_count_add(NMI_OFFSET + HARDIRQ_OFFSET); }
static __always_inline void nmi_exit(void) { __preempt_count_sub(NMI_OFFSET + HARDIRQ_OFFSET); }

/* Bottom halves: each disable adds 0x200. */
static __always_inline void __local_bh_disable_ip(unsigned long ip, unsigned int cnt)
{
	__preempt_count_add(cnt);
	barrier();
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
void _local_bh_enable(void);

static __always_inline void local_bh_disable(void)
{
	__local_bh_disable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}

static __always_inline void local_bh_enable(void)
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
