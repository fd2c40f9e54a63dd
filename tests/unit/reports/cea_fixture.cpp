// The unwinder's view of the CPU entry area: none is mapped on the host.
#include <asm/cpu_entry_area.h>

DEFINE_PER_CPU(struct cea_exception_stacks *, cea_exception_stacks);

struct entry_stack *cpu_entry_stack(int cpu)
{
	return nullptr;
}
