/* Exception handling set-up of the boot CPU. */
#include <asm/cpu_entry_area.h>
#include <asm/cpu_init.h>
#include <asm/desc.h>
#include <vorex/init.h>
#include <vorex/start_kernel.h>

void __init trap_init(void)
{
	// The entry areas first: the TSS points at their stacks.
	setup_cpu_entry_areas();
	cpu_init_exception_handling(true);
	// The full trap table before cpu_init, which may fault.
	idt_setup_traps();
	cpu_init();
}
