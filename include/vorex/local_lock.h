/*
 * CPU-local locks: a byte that only excludes code on the same CPU
 * (interrupt handlers, non-maskable interrupts). Holding one means
 * `acquired` is 1; a try-lock that finds it 1 has interrupted the holder.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <asm/irqflags.h>

typedef struct {
	u8 acquired;
} local_trylock_t;

#define INIT_LOCAL_TRYLOCK(lockname) {0}

static __always_inline void local_trylock_init(local_trylock_t *l) { WRITE_ONCE(l->acquired, 0); }

static __always_inline bool local_trylock_held(const local_trylock_t *l) { return READ_ONCE(l->acquired); }

/* Plain acquisition: the caller has excluded interrupts that could hold it. */
static __always_inline void __local_trylock_acquire(local_trylock_t *l)
{
	WRITE_ONCE(l->acquired, 1);
	barrier();
}

static __always_inline bool local_trylock(local_trylock_t *l)
{
	if (READ_ONCE(l->acquired))
		return false;
	__local_trylock_acquire(l);
	return true;
}

static __always_inline void local_unlock(local_trylock_t *l)
{
	barrier();
	WRITE_ONCE(l->acquired, 0);
}

/* The irqsave forms disable interrupts first and restore them after release. */
#define local_lock_irqsave(l, flags)              \
	do {                                      \
		local_irq_save(flags);            \
		__local_trylock_acquire(l);       \
	} while (0)

#define local_trylock_irqsave(l, flags)                                  \
	({                                                               \
		bool __got;                                              \
		local_irq_save(flags);                                   \
		__got = local_trylock(l);                                \
		if (!__got)                                              \
			local_irq_restore(flags);                        \
		__got;                                                   \
	})

#define local_unlock_irqrestore(l, flags)   \
	do {                                \
		local_unlock(l);            \
		local_irq_restore(flags);   \
	} while (0)
