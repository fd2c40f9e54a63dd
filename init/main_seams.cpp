// Seams for the start-up steps whose subsystems are not built yet. Each is
// weak and gives way to the real definition.
// (A weak definition does not pull an archive member in: the real ones
// belong in objects that are always linked, vorex_kernel_sources.)
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/gfp.h>
#include <vorex/mm.h>
#include <vorex/init.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "main_seams.h"

__weak void init_vmvorex_build_id(void) {}
__weak void cgroup_init_early(void) {}
__weak void boot_cpu_init(void) {}
__weak void setup_nr_cpu_ids(void) {}
__weak void setup_per_cpu_areas(void) {}
__weak void smp_prepare_boot_cpu(void) {}
__weak void boot_cpu_hotplug_init(void) {}

// Defined only by the test image.
extern "C" void run_boot_tests(void) __weak;

// Stand-in for rest_init and process 1's kernel_init: no scheduler or
// processes exist yet, so the boot thread itself runs what kernel_init_freeable
// does of the subsystems that exist (the full allocation mask, the initcalls,
// the late page-allocator step), then the in-kernel cases of the test image,
// and idles with interrupts on.
__weak __noreturn void rest_init(void)
{
	allowed_gfp_bits = __GFP_BITS_MASK;
	do_early_initcalls();
	page_alloc_init_late();
	do_initcalls();

	// The test image runs its in-kernel cases here (tests/kernel/); the
	// product image has no such function.
	if (run_boot_tests)
		run_boot_tests();

	// The idle loop: halt with interrupts on, woken by each interrupt.
	for (;;)
		pv_ops.irq.safe_halt();
}
