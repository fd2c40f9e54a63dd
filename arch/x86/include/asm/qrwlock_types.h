/*
 * Queued reader-writer lock: a count word (writer byte, waiting bit,
 * readers from bit 9) and a queued spin lock that orders the waiters.
 */
#pragma once

#include <asm/qspinlock_types.h>

struct qrwlock {
	union {
		atomic_t cnts;
		struct {
			u8 wlocked; /* 0xff while a writer holds the lock */
			u8 __lstate[3];
		};
	};
	arch_spinlock_t wait_lock;
};

typedef struct qrwlock arch_rwlock_t;

static_assert(offsetof(struct qrwlock, wlocked) == 0, "writer byte is the low byte of cnts");

#define __ARCH_RW_LOCK_UNLOCKED {{{0}}, __ARCH_SPIN_LOCK_UNLOCKED}

#define _QW_WAITING 0x100U
#define _QW_LOCKED 0x0ffU
#define _QW_WMASK 0x1ffU
#define _QR_SHIFT 9
#define _QR_BIAS (1U << _QR_SHIFT)
