// Seam: a single CPU runs and readers never sleep or get preempted, so no
// reader can be inside a read-side section when an updater waits.
#include <vorex/compiler.h>
#include <vorex/rcupdate.h>

__weak void synchronize_rcu(void)
{
}
