// Seam: tasks cannot exit yet (no scheduler): a task that dies in an oops
// stops this CPU instead of being reaped.
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/kdebug.h>

__weak void rewind_stack_and_make_dead(int signr)
{
	for (;;) {
		asm volatile("cli" : : : "memory");
		native_halt();
	}
}
