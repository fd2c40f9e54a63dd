// Seam: no CPU stoppers exist yet, so no task is one.
#include <vorex/compiler.h>
#include <vorex/stop_machine.h>

__weak void print_stop_info(const char *log_lvl, struct task_struct *task)
{
}
