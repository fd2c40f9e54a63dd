/*
 * Boot-time paravirtual decisions: the capabilities that tell code patching
 * a lock slot was replaced, the lock flavour under a hypervisor, and the
 * banner naming the environment.
 */
#include <asm/cpufeature.h>
#include <asm/paravirt.h>
#include <vorex/init.h>
#include <vorex/jump_label.h>
#include <vorex/printk.h>

/* Let the code alternatives call through the table where a guest replaced a lock slot. */
void __init paravirt_set_cap(void)
{
	if (!pv_is_native_spin_unlock())
		setup_force_cpu_cap(X86_FEATURE_PVUNLOCK);
	if (!pv_is_native_vcpu_is_preempted())
		setup_force_cpu_cap(X86_FEATURE_VCPUPREEMPT);
}

/*
 * Under a hypervisor a preempted lock holder or queued waiter stalls every
 * waiter behind it: use test-and-set locks until a guest layer decides
 * otherwise.
 */
void native_pv_lock_init(void)
{
	if (boot_cpu_has(X86_FEATURE_HYPERVISOR))
		static_branch_enable(&virt_tas_lock_key);
}

void __init default_banner(void)
{
	printk(KERN_INFO "Booting paravirtualized kernel on %s\n", pv_info.name);
}
