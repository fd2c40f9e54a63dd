// Seam: no workqueues exist yet, so no task is a worker.
#include <vorex/compiler.h>
#include <vorex/workqueue.h>

__weak void print_worker_info(const char *log_lvl, struct task_struct *task)
{
}
