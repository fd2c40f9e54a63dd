// Seam: there is no scheduler to run kernel threads yet, so creating one
// fails with -EAGAIN and no thread can exist to be stopped.
#include <vorex/bug.h>
#include <vorex/err.h>
#include <vorex/errno.h>
#include <vorex/kthread.h>

struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node, const char namefmt[],
					   ...)
{
	return static_cast<struct task_struct *>(ERR_PTR(-EAGAIN));
}

int kthread_stop_put(struct task_struct *k)
{
	WARN_ON_ONCE(1);
	return -EINTR;
}
