// Seams: services the trap handlers call whose subsystems are not built
// yet. None has anything to claim: no vDSO is mapped, no user task runs
// (so no UMIP emulation, split-lock or bus-lock policy and no ptrace
// trap), no text is being patched, no hardware breakpoint is set and no
// task owns FPU state. Each answers "not mine".
#include <asm/cpu.h>
#include <asm/debugreg.h>
#include <asm/fpu/api.h>
#include <asm/ptrace.h>
#include <asm/text-patching.h>
#include <asm/umip.h>
#include <asm/vdso.h>
#include <vorex/compiler.h>

__weak bool fixup_vdso_exception(struct pt_regs *regs, int trapnr, unsigned long error_code,
				 unsigned long fault_addr)
{
	return false;
}

__weak bool fixup_umip_exception(struct pt_regs *regs)
{
	return false;
}

__weak bool handle_user_split_lock(struct pt_regs *regs, long error_code)
{
	return false;
}

__weak void handle_bus_lock(struct pt_regs *regs)
{
}

__weak int smp_text_poke_int3_handler(struct pt_regs *regs)
{
	return 0;
}

__weak void send_sigtrap(struct pt_regs *regs, int error_code, int si_code)
{
}

__weak DEFINE_PER_CPU(unsigned long, cpu_dr7);

__weak void fpu_sync_fpstate(struct task_struct *task)
{
}

// Without saved FPU state no cause can be read: the exception counts as spurious.
__weak int fpu__exception_code(struct task_struct *task, int trap_nr)
{
	return 0;
}

// No topology is enumerated yet: every CPU is core 0 of package 0.
__weak unsigned int topology_core_id(int cpu)
{
	return 0;
}

__weak unsigned int topology_physical_package_id(int cpu)
{
	return 0;
}
