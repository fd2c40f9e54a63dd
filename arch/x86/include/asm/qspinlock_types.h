/*
 * Queued spin lock word: 32 bits, read whole or through byte and half-word
 * overlays. Bits 0-7 locked, bit 8 pending (the byte 8-15 is written as a
 * whole), bits 16-17 the tail node index, bits 18-31 the tail CPU plus 1.
 */
#pragma once

#include <vorex/types.h>

struct qspinlock {
	union {
		atomic_t val;
		struct {
			u8 locked;
			u8 pending;
		};
		struct {
			u16 locked_pending;
			u16 tail;
		};
	};
};

typedef struct qspinlock arch_spinlock_t;

static_assert(sizeof(struct qspinlock) == 4, "qspinlock is one 32-bit word");
static_assert(offsetof(struct qspinlock, locked) == 0, "locked byte at 0");
static_assert(offsetof(struct qspinlock, pending) == 1, "pending byte at 1");
static_assert(offsetof(struct qspinlock, locked_pending) == 0, "locked_pending at 0");
static_assert(offsetof(struct qspinlock, tail) == 2, "tail half-word at 2");

#define __ARCH_SPIN_LOCK_UNLOCKED {{{0}}}

#define _Q_LOCKED_OFFSET 0
#define _Q_LOCKED_BITS 8
#define _Q_LOCKED_MASK 0x000000ffU
#define _Q_PENDING_OFFSET 8
#define _Q_PENDING_BITS 8
#define _Q_PENDING_MASK 0x0000ff00U
#define _Q_LOCKED_PENDING_MASK (_Q_LOCKED_MASK | _Q_PENDING_MASK)
#define _Q_TAIL_IDX_OFFSET 16
#define _Q_TAIL_IDX_BITS 2
#define _Q_TAIL_IDX_MASK 0x00030000U
#define _Q_TAIL_CPU_OFFSET 18
#define _Q_TAIL_CPU_BITS 14
#define _Q_TAIL_CPU_MASK 0xfffc0000U
#define _Q_TAIL_OFFSET _Q_TAIL_IDX_OFFSET
#define _Q_TAIL_MASK (_Q_TAIL_IDX_MASK | _Q_TAIL_CPU_MASK)

#define _Q_LOCKED_VAL (1U << _Q_LOCKED_OFFSET)
#define _Q_PENDING_VAL (1U << _Q_PENDING_OFFSET)
/* Paravirtual mode: held, and a halted waiter was hashed for this lock. */
#define _Q_SLOW_VAL (3U << _Q_LOCKED_OFFSET)
