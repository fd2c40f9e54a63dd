// Seam: no return hooks can be installed yet, so no return address is ever
// the trampoline.
#include <vorex/compiler.h>
#include <vorex/rethook.h>

__weak bool is_rethook_trampoline(unsigned long addr)
{
	return false;
}

__weak unsigned long rethook_find_ret_addr(struct task_struct *tsk, unsigned long frame, void **cur)
{
	return 0;
}
