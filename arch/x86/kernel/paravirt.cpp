/*
 * The paravirtual operation table with its native defaults, the name of
 * the environment, and the switch between queued and test-and-set locks.
 */
#include <asm/irqflags.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/qspinlock.h>
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/jump_label.h>

struct pv_info pv_info = {
	.extra_user_64bit_cs = 0x33,
	.name = "bare hardware",
};

extern "C" {

/* Native interrupt-flag operations, wrapped to preserve registers. */
unsigned long native_save_fl_func(void) { return native_save_fl(); }
void native_irq_disable_func(void) { native_irq_disable(); }
void native_irq_enable_func(void) { native_irq_enable(); }

void __native_queued_spin_unlock(struct qspinlock *lock)
{
	native_queued_spin_unlock(lock);
}

bool __native_vcpu_is_preempted(long cpu)
{
	return false;
}

} /* extern "C" */

PV_CALLEE_SAVE_REGS_THUNK(native_save_fl_func);
PV_CALLEE_SAVE_REGS_THUNK(native_irq_disable_func);
PV_CALLEE_SAVE_REGS_THUNK(native_irq_enable_func);
PV_CALLEE_SAVE_REGS_THUNK(__native_queued_spin_unlock);
PV_CALLEE_SAVE_REGS_THUNK(__native_vcpu_is_preempted);

/* Interrupts on, then halt: the STI shadow lets no interrupt in between. */
static void native_safe_halt(void)
{
#ifdef VOREX_HOST_TEST
	native_halt();
#else
	asm volatile("sti; hlt" : : : "memory");
#endif
}

static void native_halt_op(void)
{
	native_halt();
}

/* Nothing to wait for or wake on real hardware. */
static void native_wait(u8 *ptr, u8 val) {}
static void native_kick(int cpu) {}

/* Real hardware needs no notice of page-table pages or lazy updates. */
static void paravirt_nop_alloc(struct mm_struct *mm, unsigned long pfn) {}
static void paravirt_nop_release(unsigned long pfn) {}
static int paravirt_pgd_alloc(struct mm_struct *mm) { return 0; }
static void paravirt_pgd_free(struct mm_struct *mm, pgd_t *pgd) {}
static void paravirt_nop(void) {}

struct paravirt_patch_template pv_ops = {
	.irq =
		{
			.save_fl = PV_CALLEE_SAVE(native_save_fl_func),
			.irq_disable = PV_CALLEE_SAVE(native_irq_disable_func),
			.irq_enable = PV_CALLEE_SAVE(native_irq_enable_func),
			.safe_halt = native_safe_halt,
			.halt = native_halt_op,
		},
	.lock =
		{
			.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
			.queued_spin_unlock = PV_CALLEE_SAVE(__native_queued_spin_unlock),
			.wait = native_wait,
			.kick = native_kick,
			.vcpu_is_preempted = PV_CALLEE_SAVE(__native_vcpu_is_preempted),
		},
	.mmu =
		{
			.pte_val = native_pte_val,
			.make_pte = native_make_pte,
			.pmd_val = native_pmd_val,
			.make_pmd = native_make_pmd,
			.pud_val = native_pud_val,
			.make_pud = native_make_pud,
			.p4d_val = native_p4d_val,
			.make_p4d = native_make_p4d,
			.pgd_val = native_pgd_val,
			.make_pgd = native_make_pgd,
			.set_pte = native_set_pte,
			.set_pmd = native_set_pmd,
			.set_pud = native_set_pud,
			.set_p4d = native_set_p4d,
			.set_pgd = native_set_pgd,
			.alloc_pte = paravirt_nop_alloc,
			.alloc_pmd = paravirt_nop_alloc,
			.alloc_pud = paravirt_nop_alloc,
			.alloc_p4d = paravirt_nop_alloc,
			.release_pte = paravirt_nop_release,
			.release_pmd = paravirt_nop_release,
			.release_pud = paravirt_nop_release,
			.release_p4d = paravirt_nop_release,
			.pgd_alloc = paravirt_pgd_alloc,
			.pgd_free = paravirt_pgd_free,
			.lazy_mode = { .enter = paravirt_nop, .leave = paravirt_nop },
		},
};

DEFINE_STATIC_KEY_FALSE(virt_tas_lock_key);

/*
 * Under a hypervisor a preempted lock holder or queued waiter stalls every
 * waiter behind it: use test-and-set locks until a guest layer decides
 * otherwise. The hypervisor bit is CPUID leaf 1, ECX bit 31.
 */
void native_pv_lock_init(void)
{
	if (cpuid_ecx(1) & (1U << 31))
		static_branch_enable(&virt_tas_lock_key);
}
