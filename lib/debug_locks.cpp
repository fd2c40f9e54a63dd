// The switches of the oops path: lock debugging and oops-in-progress.
#include <vorex/atomic.h>
#include <vorex/console.h>
#include <vorex/debug_locks.h>
#include <vorex/printk.h>

int debug_locks = 1;
int debug_locks_silent;
int oops_in_progress;

// Only the call that clears the switch reports it.
int debug_locks_off(void)
{
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
	} else {
		console_unblank();
		if (--oops_in_progress == 0)
			wake_up_klogd();
	}
}
