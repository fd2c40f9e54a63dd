// Seam: the scheduler is not built yet; the kernel it will be is never
// preempted.
#include <vorex/compiler.h>
#include <vorex/sched/preempt_model.h>

__weak const char *preempt_model_str(void)
{
	return "NONE";
}
