// Non-blocking consoles (ownership state, atomic and threaded printing,
// printer threads) are not built.
//
// Seam: nbcon_alloc refuses every console with CON_NBCON, so none is ever
// registered and the rest only has to answer for an empty set: there is
// nothing to flush, wake or print, and no printer thread runs.
#include <vorex/console.h>

#include "internal.h"

bool nbcon_alloc(struct console *con)
{
	return false;
}

void nbcon_free(struct console *con)
{
}

u64 nbcon_seq_read(struct console *con)
{
	return atomic64_read(&con->nbcon_seq);
}

void nbcon_seq_force(struct console *con, u64 seq)
{
	atomic64_set(&con->nbcon_seq, seq);
}

void nbcon_atomic_flush_pending(void)
{
}

void nbcon_atomic_flush_unsafe(void)
{
}

void nbcon_kthreads_wake(void)
{
}

void nbcon_kthread_wake(struct console *con)
{
}

bool nbcon_legacy_emit_next_record(struct console *con, bool *handover, int cookie, bool use_atomic)
{
	*handover = false;
	return false;
}

void printk_kthreads_check_locked(void)
{
}
