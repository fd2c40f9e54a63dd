// In-kernel lock cases: the fast paths stay fast, the interrupt flag and the
// preemption word come back as they were, both lock modes work, and the
// counting semaphore counts.
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <trace/events/lock.h>
#include <vorex/errno.h>
#include <vorex/preempt.h>
#include <vorex/semaphore.h>
#include <vorex/spinlock.h>

#include "ktest.h"

static int slowpath_calls;

static void counting_slowpath(struct qspinlock *lock, u32 val)
{
	slowpath_calls++;
	native_queued_spin_lock_slowpath(lock, val);
}

static unsigned int word(raw_spinlock_t *l) { return (unsigned int)atomic_read(&l->raw_lock.val); }

KTEST(locking, no_contention_no_slow_path)
{
	DEFINE_SPINLOCK(s);
	DEFINE_RWLOCK(rw);
	unsigned long flags;
	int pc = preempt_count();
	auto saved = pv_ops.lock.queued_spin_lock_slowpath;

	pv_ops.lock.queued_spin_lock_slowpath = counting_slowpath;
	slowpath_calls = 0;

	for (int i = 0; i < 3; i++) {
		spin_lock(&s);
		KT_EXPECT_EQ(word(&s.rlock), 1);
		/* Plain spin locks leave the preemption count alone. */
		KT_EXPECT_EQ(preempt_count(), pc);
		spin_unlock(&s);
		spin_lock_irqsave(&s, flags);
		spin_unlock_irqrestore(&s, flags);
		spin_lock_bh(&s);
		spin_unlock_bh(&s);
		KT_EXPECT(spin_trylock(&s));
		KT_EXPECT(!spin_trylock(&s));
		spin_unlock(&s);
		{
			spin_lock_guard g(&s);
			KT_EXPECT(spin_is_locked(&s));
		}
		read_lock(&rw);
		read_lock(&rw);
		KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0x400);
		read_unlock(&rw);
		read_unlock(&rw);
		write_lock(&rw);
		KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0xff);
		write_unlock(&rw);
	}
	pv_ops.lock.queued_spin_lock_slowpath = saved;

	KT_EXPECT_EQ(slowpath_calls, 0);
	KT_EXPECT_EQ(word(&s.rlock), 0);
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.cnts), 0);
	/* The reader-writer wait queue was never taken either. */
	KT_EXPECT_EQ(atomic_read(&rw.raw_lock.wait_lock.val), 0);
	KT_EXPECT_EQ(preempt_count(), pc);
}

/*
 * The interrupt flag after an irqsave/irqrestore pair is the flag before it.
 * Legacy interrupt lines are masked at this point of boot and no local
 * timer is programmed, so enabling interrupts for a moment is quiet.
 */
KTEST(locking, irqsave_restores_the_interrupt_flag)
{
	DEFINE_SPINLOCK(s);
	DEFINE_RAW_SPINLOCK(r);
	DEFINE_RWLOCK(rw);
	unsigned long outer = arch_local_save_flags();

	for (int on = 0; on < 2; on++) {
		for (int kind = 0; kind < 4; kind++) {
			unsigned long flags;

			if (on)
				local_irq_enable();
			else
				local_irq_disable();
			switch (kind) {
			case 0: spin_lock_irqsave(&s, flags); break;
			case 1: raw_spin_lock_irqsave(&r, flags); break;
			case 2: read_lock_irqsave(&rw, flags); break;
			default: write_lock_irqsave(&rw, flags); break;
			}
			bool held_off = irqs_disabled();
			switch (kind) {
			case 0: spin_unlock_irqrestore(&s, flags); break;
			case 1: raw_spin_unlock_irqrestore(&r, flags); break;
			case 2: read_unlock_irqrestore(&rw, flags); break;
			default: write_unlock_irqrestore(&rw, flags); break;
			}
			bool after_on = !irqs_disabled();
			local_irq_disable();

			KT_EXPECT(held_off);
			KT_EXPECT_EQ(flags & 0x200, on ? 0x200 : 0);
			KT_EXPECT_EQ(after_on, on);
		}
	}

	/* _irq forms disable, and enable unconditionally on unlock. */
	spin_lock_irq(&s);
	bool held_off = irqs_disabled();
	spin_unlock_irq(&s);
	bool after_on = !irqs_disabled();
	local_irq_disable();
	KT_EXPECT(held_off);
	KT_EXPECT(after_on);

	{
		spin_lock_irqsave_guard g(&s);
		KT_EXPECT(irqs_disabled());
	}
	KT_EXPECT(irqs_disabled());

	if (outer & 0x200)
		local_irq_enable();
}

KTEST(locking, bh_forms_move_the_preemption_word_by_0x200)
{
	DEFINE_SPINLOCK(s);
	DEFINE_RWLOCK(rw);
	int pc = preempt_count();

	spin_lock_bh(&s);
	KT_EXPECT_EQ(preempt_count() - pc, 0x200);
	spin_unlock_bh(&s);
	KT_EXPECT_EQ(preempt_count(), pc);

	read_lock_bh(&rw);
	KT_EXPECT_EQ(preempt_count() - pc, 0x200);
	KT_EXPECT(in_softirq());
	read_unlock_bh(&rw);
	write_lock_bh(&rw);
	KT_EXPECT_EQ(preempt_count() - pc, 0x200);
	write_unlock_bh(&rw);
	KT_EXPECT_EQ(preempt_count(), pc);

	/* A failed bh trylock gives the offset straight back. */
	KT_EXPECT(spin_trylock_bh(&s));
	KT_EXPECT_EQ(preempt_count() - pc, 0x200);
	KT_EXPECT(!spin_trylock_bh(&s));
	KT_EXPECT_EQ(preempt_count() - pc, 0x200);
	spin_unlock_bh(&s);
	KT_EXPECT_EQ(preempt_count(), pc);

	{
		spin_lock_bh_guard g(&s);
		KT_EXPECT_EQ(preempt_count() - pc, 0x200);
	}
	KT_EXPECT_EQ(preempt_count(), pc);
}

/*
 * Queued and test-and-set modes. With one CPU the slow path is entered as a
 * waiter that saw the lock held just before its owner let go.
 */
KTEST(locking, both_lock_modes)
{
	for (int tas = 0; tas < 2; tas++) {
		DEFINE_RAW_SPINLOCK(l);

		if (tas)
			static_branch_enable(&virt_tas_lock_key);

		raw_spin_lock(&l);
		KT_EXPECT_EQ(word(&l), 1);
		KT_EXPECT(!raw_spin_trylock(&l));
		raw_spin_unlock(&l);
		KT_EXPECT_EQ(word(&l), 0);

		/* Saw it held; it is free now: take it without queueing. */
		native_queued_spin_lock_slowpath(&l.raw_lock, 1);
		KT_EXPECT_EQ(word(&l), 1);
		raw_spin_unlock(&l);

		for (int i = 0; i < 1000; i++) {
			raw_spin_lock(&l);
			raw_spin_unlock(&l);
		}
		KT_EXPECT_EQ(word(&l), 0);

		static_branch_disable(&virt_tas_lock_key);
	}
	KT_EXPECT(pv_is_native_spin_unlock());
	KT_EXPECT(pv_is_native_vcpu_is_preempted());
	KT_EXPECT(!vcpu_is_preempted(0));
	KT_EXPECT(in_lock_functions((unsigned long)&_raw_spin_lock));
	KT_EXPECT(!in_lock_functions((unsigned long)&native_queued_spin_lock_slowpath));
}

KTEST(locking, semaphore)
{
	DEFINE_SEMAPHORE(sem, 2);

	KT_EXPECT_EQ(down_trylock(&sem), 0);
	down(&sem);
	KT_EXPECT_EQ(sem.count, 0);
	/* Inverted sense: 1 means not taken. */
	KT_EXPECT_EQ(down_trylock(&sem), 1);
	KT_EXPECT_EQ(down_timeout(&sem, 3), -ETIME);
	KT_EXPECT(list_empty(&sem.wait_list));
	up(&sem);
	KT_EXPECT_EQ(sem.count, 1);
	KT_EXPECT_EQ(down_interruptible(&sem), 0);
	KT_EXPECT_EQ(down_timeout(&sem, 3), -ETIME);
	up(&sem);
	up(&sem);
	KT_EXPECT_EQ(down_killable(&sem), 0);
	KT_EXPECT_EQ(down_timeout(&sem, 3), 0);
	KT_EXPECT_EQ(sem.count, 0);
	KT_EXPECT_EQ(sem_last_holder(&sem), 0);
}
