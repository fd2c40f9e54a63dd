/*
 * Queued spin lock, paravirtual slow path: for guests whose virtual CPUs
 * the hypervisor may deschedule. Queued waiters halt (pv wait) after a
 * bounded spin instead of spinning forever; a queue head that cannot get
 * the lock hashes (lock, its node), marks the lock word "slow" (locked = 3)
 * and halts; the unlocker of such a lock finds the head in the hash and
 * kicks its CPU. There is no pending hand-over: the head itself spins with
 * the pending bit set.
 */
#include <asm/paravirt.h>
#include <trace/events/lock.h>
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/debug_locks.h>
#include <vorex/memblock.h>

#include "qspinlock.h"

enum vcpu_state : u8 {
	VCPU_RUNNING = 0,
	VCPU_HALTED = 1,
	VCPU_HASHED = 2,
};

struct pv_node {
	struct mcs_spinlock mcs;
	int cpu;
	u8 state;
};

static_assert(sizeof(struct pv_node) <= sizeof(struct qnode), "pv_node fits in a queue node");

/* Spins before a waiter halts. */
#define SPIN_THRESHOLD (1 << 15)
/* A queued waiter looks at its predecessor's state every 256 spins. */
#define PV_PREV_CHECK_MASK 0xff

struct pv_hash_entry {
	struct qspinlock *lock;
	struct pv_node *node;
};

static_assert(sizeof(struct pv_hash_entry) == 16, "a hash entry is 16 bytes");

#define PV_HE_PER_LINE (64 / sizeof(struct pv_hash_entry))
#define PV_HE_MIN 256

static struct pv_hash_entry *pv_lock_hash;
static unsigned int pv_lock_hash_bits;

/*
 * Sized for four halted heads per possible CPU (at least 256 entries), so
 * the table cannot fill. Created once, before other CPUs start.
 */
void __pv_init_lock_hash(void)
{
	unsigned long pv_hash_size = 4 * (unsigned long)num_possible_cpus();

	if (pv_hash_size < PV_HE_MIN)
		pv_hash_size = PV_HE_MIN;

	pv_lock_hash = (struct pv_hash_entry *)alloc_large_system_hash(
		"PV qspinlock", sizeof(struct pv_hash_entry), pv_hash_size, 0,
		HASH_TABLE_EARLY | HASH_TABLE_ZERO, &pv_lock_hash_bits, nullptr, pv_hash_size, pv_hash_size);
}

/* Golden-ratio hash of the lock address, top bits. */
static __always_inline unsigned long pv_hash_start(struct qspinlock *lock)
{
	unsigned long h = ((unsigned long)lock * 0x61c8864680b583ebUL) >> (64 - pv_lock_hash_bits);

	/* Start at a cache line of entries. */
	return h & ~(PV_HE_PER_LINE - 1);
}

#define for_each_hash_entry(he, offset, hash)                                             \
	for (hash &= ~(PV_HE_PER_LINE - 1), he = &pv_lock_hash[hash], offset = 0;         \
	     offset < (1UL << pv_lock_hash_bits);                                         \
	     offset++, he = &pv_lock_hash[(hash + offset) & ((1UL << pv_lock_hash_bits) - 1)])

/* Claims the first free entry from the lock's start; returns its lock field. */
static struct qspinlock **pv_hash(struct qspinlock *lock, struct pv_node *node)
{
	unsigned long offset, hash = pv_hash_start(lock);
	struct pv_hash_entry *he;

	for_each_hash_entry(he, offset, hash) {
		struct qspinlock *empty = nullptr;

		if (__atomic_compare_exchange_n(&he->lock, &empty, lock, false, __ATOMIC_SEQ_CST,
						__ATOMIC_RELAXED)) {
			WRITE_ONCE(he->node, node);
			return &he->lock;
		}
	}
	/* Four heads per CPU at most: a full table is a broken invariant. */
	BUG();
}

static struct pv_node *pv_unhash(struct qspinlock *lock)
{
	unsigned long offset, hash = pv_hash_start(lock);
	struct pv_hash_entry *he;
	struct pv_node *node;

	for_each_hash_entry(he, offset, hash) {
		if (READ_ONCE(he->lock) == lock) {
			node = READ_ONCE(he->node);
			WRITE_ONCE(he->lock, nullptr);
			return node;
		}
	}
	/* A slow-marked lock always has its entry. */
	BUG();
}

/* Every 256th spin: stop early when the predecessor itself is not running. */
static __always_inline bool pv_wait_early(struct pv_node *prev, int loop)
{
	if ((loop & PV_PREV_CHECK_MASK) != 0)
		return false;
	return READ_ONCE(prev->state) != VCPU_RUNNING;
}

/* Queued behind prev: spin, then halt, until made the queue head. */
static void pv_wait_node(struct mcs_spinlock *node, struct mcs_spinlock *prev)
{
	struct pv_node *pn = (struct pv_node *)node;
	struct pv_node *pp = (struct pv_node *)prev;
	int loop;

	for (;;) {
		for (loop = SPIN_THRESHOLD; loop; loop--) {
			if (READ_ONCE(node->locked))
				goto head;
			if (pv_wait_early(pp, loop))
				break;
			cpu_relax();
		}

		/* The state store must be visible before locked is read again. */
		__atomic_store_n(&pn->state, (u8)VCPU_HALTED, __ATOMIC_SEQ_CST);
		if (!READ_ONCE(node->locked))
			pv_wait(&pn->state, VCPU_HALTED);

		/* Back to running unless the predecessor marked us hashed. */
		u8 halted = VCPU_HALTED;
		__atomic_compare_exchange_n(&pn->state, &halted, (u8)VCPU_RUNNING, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED);
		if (READ_ONCE(node->locked))
			goto head;
	}
head:
	/* Orders the critical section after the hand-over. */
	(void)__atomic_load_n(&node->locked, __ATOMIC_ACQUIRE);
}

/*
 * The new head's node is halted: mark the lock slow and hash (lock, node)
 * so that the unlock kicks it, instead of kicking it now while the lock is
 * still held.
 */
static void pv_kick_node(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;
	u8 halted = VCPU_HALTED;

	if (!__atomic_compare_exchange_n(&pn->state, &halted, (u8)VCPU_HASHED, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		return;

	WRITE_ONCE(lock->locked, _Q_SLOW_VAL);
	(void)pv_hash(lock, pn);
}

/* Takes locked 0 -> 1 while dropping pending (0x0100 -> 0x0001). */
static __always_inline bool trylock_clear_pending(struct qspinlock *lock)
{
	u16 expect = _Q_PENDING_VAL;

	return !READ_ONCE(lock->locked) &&
	       __atomic_compare_exchange_n(&lock->locked_pending, &expect, (u16)_Q_LOCKED_VAL, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

/* Byte compare-and-exchange of locked from 0 to 1. */
static __always_inline bool pv_cmpxchg_locked(struct qspinlock *lock)
{
	u8 expect = 0;

	return __atomic_compare_exchange_n(&lock->locked, &expect, (u8)_Q_LOCKED_VAL, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

/*
 * Unfair trylock: steals the lock while others are queued, as long as no
 * head is pending on it.
 */
static __always_inline bool pv_hybrid_queued_unfair_trylock(struct qspinlock *lock)
{
	for (;;) {
		u32 val = (u32)atomic_read(&lock->val);

		if (!(val & _Q_LOCKED_PENDING_MASK) && pv_cmpxchg_locked(lock))
			return true;
		if (!(val & _Q_TAIL_MASK) || (val & _Q_PENDING_MASK))
			break;
		cpu_relax();
	}
	return false;
}

/* Queue head: spin with pending set, then hash and halt; returns the word held. */
static u32 pv_wait_head_or_lock(struct qspinlock *lock, struct mcs_spinlock *node)
{
	struct pv_node *pn = (struct pv_node *)node;
	struct qspinlock **lp = nullptr;
	int loop;

	/* Hashed by the predecessor already: the unlock will kick us. */
	if (READ_ONCE(pn->state) == VCPU_HASHED)
		lp = (struct qspinlock **)1;

	for (;;) {
		WRITE_ONCE(pn->state, VCPU_RUNNING);
		set_pending(lock);
		for (loop = SPIN_THRESHOLD; loop; loop--) {
			if (trylock_clear_pending(lock))
				goto gotlock;
			cpu_relax();
		}
		clear_pending(lock);

		if (!lp) {
			lp = pv_hash(lock, pn);
			/*
			 * Mark the lock slow. If it was free meanwhile, take it
			 * and undo the hash entry instead of halting.
			 */
			if (__atomic_exchange_n(&lock->locked, (u8)_Q_SLOW_VAL, __ATOMIC_SEQ_CST) == 0) {
				WRITE_ONCE(lock->locked, _Q_LOCKED_VAL);
				WRITE_ONCE(*lp, nullptr);
				goto gotlock;
			}
		}
		WRITE_ONCE(pn->state, VCPU_HASHED);
		pv_wait(&lock->locked, _Q_SLOW_VAL);
		/* Kicked or spurious: spin again with pending set. */
	}
gotlock:
	return (u32)atomic_read(&lock->val) | _Q_LOCKED_VAL;
}

extern "C" void __pv_queued_spin_lock_slowpath(struct qspinlock *lock, u32 val)
{
	struct mcs_spinlock *prev, *next, *node;
	struct pv_node *pn;
	u32 old, tail;
	int idx;

	node = this_cpu_ptr(&qnodes[0].mcs);
	idx = node->count++;
	tail = encode_tail(smp_processor_id(), idx);

	trace_contention_begin(lock, LCB_F_SPIN);

	if (unlikely(idx >= MAX_NODES)) {
		for (;;) {
			if (!(atomic_read(&lock->val) & _Q_LOCKED_PENDING_MASK) && pv_cmpxchg_locked(lock))
				break;
			cpu_relax();
		}
		goto release;
	}

	node = grab_mcs_node(node, idx);
	barrier();

	node->locked = 0;
	node->next = nullptr;
	pn = (struct pv_node *)node;
	pn->cpu = smp_processor_id();
	pn->state = VCPU_RUNNING;

	if (pv_hybrid_queued_unfair_trylock(lock))
		goto release;

	smp_wmb();

	old = xchg_tail(lock, tail);
	next = nullptr;

	if (old & _Q_TAIL_MASK) {
		prev = decode_tail(old);
		WRITE_ONCE(prev->next, node);
		pv_wait_node(node, prev);

		next = READ_ONCE(node->next);
		if (next)
			prefetchw(next);
	}

	val = pv_wait_head_or_lock(lock, node);

	if ((val & _Q_TAIL_MASK) == tail) {
		int expect = (int)(tail | _Q_LOCKED_VAL);

		if (__atomic_compare_exchange_n(&lock->val.counter, &expect, (int)_Q_LOCKED_VAL, false,
						__ATOMIC_RELAXED, __ATOMIC_RELAXED))
			goto release;
	}

	set_locked(lock);

	if (!next)
		while (!(next = READ_ONCE(node->next)))
			cpu_relax();

	__atomic_store_n(&next->locked, 1, __ATOMIC_RELEASE);
	pv_kick_node(lock, next);

release:
	trace_contention_end(lock, 0);
	this_cpu_ptr(&qnodes[0].mcs)->count--;
}

/* Unlock of a lock marked slow: find the halted head, release, kick it. */
extern "C" void __pv_queued_spin_unlock_slowpath(struct qspinlock *lock, u8 locked)
{
	struct pv_node *node;

	if (unlikely(locked != _Q_SLOW_VAL)) {
		WARN(!debug_locks_silent, "pvqspinlock: lock 0x%lx has corrupted value 0x%x!\n",
		     (unsigned long)lock, atomic_read(&lock->val));
		return;
	}

	/* The hash entry was written before locked became 3. */
	smp_rmb();

	node = pv_unhash(lock);

	__atomic_store_n(&lock->locked, (u8)0, __ATOMIC_RELEASE);
	pv_kick(node->cpu);
}

extern "C" void __pv_queued_spin_unlock(struct qspinlock *lock)
{
	u8 locked = _Q_LOCKED_VAL;

	if (likely(__atomic_compare_exchange_n(&lock->locked, &locked, (u8)0, false, __ATOMIC_RELEASE,
					       __ATOMIC_RELAXED)))
		return;

	__pv_queued_spin_unlock_slowpath(lock, locked);
}

/* The unlock slot's register-preserving entry, in the lock text range. */
#ifdef VOREX_HOST_TEST
__PV_CALLEE_SAVE_REGS_THUNK(__pv_queued_spin_unlock, "vx_lock_text");
#else
__PV_CALLEE_SAVE_REGS_THUNK(__pv_queued_spin_unlock, ".spinlock.text");
#endif
