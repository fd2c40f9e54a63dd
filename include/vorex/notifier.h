/* Notifier chains: priority-ordered callback lists a subsystem publishes. */
#pragma once

#include <vorex/semaphore.h>
#include <vorex/spinlock.h>

struct notifier_block;

typedef int (*notifier_fn_t)(struct notifier_block *nb, unsigned long action, void *data);

struct notifier_block {
	notifier_fn_t notifier_call;
	struct notifier_block *next;
	int priority; /* higher runs first */
};

/* Changes under a spin lock, calls under RCU: callbacks may not sleep. */
struct atomic_notifier_head {
	spinlock_t lock;
	struct notifier_block *head;
};

/*
 * Changes and calls under a sleeping lock: callbacks may sleep. Without
 * read-write semaphores yet, calls are serialised with each other too.
 */
struct blocking_notifier_head {
	struct semaphore rwsem;
	struct notifier_block *head;
};

/* No protection: the caller serialises. */
struct raw_notifier_head {
	struct notifier_block *head;
};

#define ATOMIC_INIT_NOTIFIER_HEAD(name)         \
	do {                                    \
		spin_lock_init(&(name)->lock);  \
		(name)->head = nullptr;         \
	} while (0)
#define BLOCKING_INIT_NOTIFIER_HEAD(name)       \
	do {                                    \
		sema_init(&(name)->rwsem, 1);   \
		(name)->head = nullptr;         \
	} while (0)
#define RAW_INIT_NOTIFIER_HEAD(name) ((name)->head = nullptr)

#define ATOMIC_NOTIFIER_HEAD(name) struct atomic_notifier_head name = { __SPIN_LOCK_UNLOCKED(name.lock), nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) \
	struct blocking_notifier_head name = { __SEMAPHORE_INITIALIZER(name.rwsem, 1), nullptr }
#define RAW_NOTIFIER_HEAD(name) struct raw_notifier_head name = { nullptr }

#define NOTIFY_DONE 0x0000      /* not interested */
#define NOTIFY_OK 0x0001        /* done */
#define NOTIFY_STOP_MASK 0x8000 /* stop the walk */
#define NOTIFY_BAD (NOTIFY_STOP_MASK | 0x0002)
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

/* An error number travels as a stopping result. */
static inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

int atomic_notifier_chain_register(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_register_unique_prio(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_chain_unregister(struct atomic_notifier_head *nh, struct notifier_block *nb);
int atomic_notifier_call_chain(struct atomic_notifier_head *nh, unsigned long val, void *v);
bool atomic_notifier_call_chain_is_empty(struct atomic_notifier_head *nh);

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb);
int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v);

int raw_notifier_chain_register(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_chain_unregister(struct raw_notifier_head *nh, struct notifier_block *nb);
int raw_notifier_call_chain(struct raw_notifier_head *nh, unsigned long val, void *v);
int raw_notifier_call_chain_robust(struct raw_notifier_head *nh, unsigned long val_up, unsigned long val_down,
				   void *v);
