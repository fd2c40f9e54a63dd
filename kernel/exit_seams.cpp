// Seam: tasks cannot exit yet (no scheduler, no other task than the idle
// one). make_task_dead does the checks that come before any exit work: an
// oops in interrupt context or of the idle task panics, which is every case
// that can arise until other tasks exist.
#include <vorex/compiler.h>
#include <vorex/kdebug.h>
#include <vorex/panic.h>
#include <vorex/preempt.h>
#include <vorex/sched.h>

__weak __noreturn void make_task_dead(int signr)
{
	if (unlikely(in_interrupt()))
		panic("Aiee, killing interrupt handler!");
	if (unlikely(!current->pid))
		panic("Attempted to kill the idle task!");

	// Unreachable until other tasks exist: stop this CPU.
	for (;;)
		asm volatile("cli; hlt" : : : "memory");
}
