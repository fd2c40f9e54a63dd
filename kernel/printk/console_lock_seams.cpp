// What deferred printing needs of the printk core, until the record-based
// log with its console lock exists.
//
// Seam: the stand-in log writes every message to the consoles at once, so
// deferred output finds nothing to print: the console lock is never
// obtained. Per-CPU data is ready from the start (the boot CPU uses the
// link-time copy) and consoles are never suspended. Weak, so the printk
// core's definitions replace these.
#include <vorex/compiler.h>

__weak bool console_offload_blocked;

__weak bool printk_percpu_data_ready(void)
{
	return true;
}

__weak int console_trylock(void)
{
	return 0;
}

__weak void console_unlock(void)
{
}
