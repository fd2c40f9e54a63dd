/* The queue node every spinning waiter of a queued spin lock owns. */
#pragma once

#include <vorex/types.h>

struct mcs_spinlock {
	struct mcs_spinlock *next; /* the waiter queued behind this one */
	int locked;                /* 1 once this node is the queue head */
	int count;                 /* first node of a CPU only: nodes in use */
};
