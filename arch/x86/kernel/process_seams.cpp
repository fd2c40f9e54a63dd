// Seam: no task other than the running one exists before the scheduler,
// so no task has a switch frame to start a walk from.
#include <asm/stacktrace.h>
#include <vorex/compiler.h>

__weak unsigned long *task_switch_frame_bp(struct task_struct *task)
{
	return nullptr;
}
