// Non-blocking consoles: the printing priority of the current context and
// the per-CPU emergency sections.
#include <vorex/bug.h>
#include <vorex/console.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>

#include "internal.h"

// Emergency nesting per CPU; one count before the per-CPU areas exist.
static unsigned int early_nbcon_pcpu_emergency_nesting;
static DEFINE_PER_CPU(unsigned int, nbcon_pcpu_emergency_nesting);

static unsigned int *nbcon_get_cpu_emergency_nesting(void)
{
	if (!printk_percpu_data_ready())
		return &early_nbcon_pcpu_emergency_nesting;

	return raw_cpu_ptr(&nbcon_pcpu_emergency_nesting);
}

enum nbcon_prio nbcon_get_default_prio(void)
{
	if (panic_on_this_cpu())
		return NBCON_PRIO_PANIC;

	if (*nbcon_get_cpu_emergency_nesting())
		return NBCON_PRIO_EMERGENCY;

	return NBCON_PRIO_NORMAL;
}

void nbcon_cpu_emergency_enter(void)
{
	preempt_disable();
	(*nbcon_get_cpu_emergency_nesting())++;
}

void nbcon_cpu_emergency_exit(void)
{
	unsigned int *cpu_emergency_nesting = nbcon_get_cpu_emergency_nesting();

	// An exit without an entry changes nothing.
	if (!WARN_ON_ONCE(*cpu_emergency_nesting == 0))
		(*cpu_emergency_nesting)--;

	preempt_enable();
}
