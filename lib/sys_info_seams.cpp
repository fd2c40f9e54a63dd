// Seam: the system-information reports (tasks, memory, timers, trace
// buffers, back-traces) need subsystems that do not exist yet; nothing is
// printed for any bit.
#include <vorex/compiler.h>
#include <vorex/sys_info.h>

__weak void sys_info(unsigned long si_mask)
{
}
