/* Trap handling: what the invalid-opcode trap asks of an address. */
#include <asm/bug.h>
#include <vorex/bug.h>
#include <vorex/types.h>
#include <vorex/uaccess.h>

/* Highest user address of the trap checks: 2^47 minus one page. */
static constexpr unsigned long TASK_SIZE_MAX = 0x7ffffffff000UL;

/* A kernel address holding UD2, the instruction BUG and WARN emit. */
extern "C" bool is_valid_bugaddr(unsigned long addr)
{
	u16 ud;

	if (addr < TASK_SIZE_MAX)
		return false;
	if (copy_from_kernel_nofault(&ud, (void *)addr, sizeof(ud)))
		return false;
	return ud == INSN_UD2;
}
