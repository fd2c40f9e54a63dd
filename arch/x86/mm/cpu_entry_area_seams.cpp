// Seam: the per-CPU entry areas (entry stack, exception stacks) are not
// mapped yet; a stack trace never finds itself on one of them.
#include <asm/cpu_entry_area.h>
#include <vorex/compiler.h>

__weak DEFINE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);

__weak struct entry_stack *cpu_entry_stack(int cpu)
{
	return nullptr;
}
