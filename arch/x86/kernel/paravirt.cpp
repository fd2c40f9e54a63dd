/*
 * The paravirtual operation table with its native defaults, the name of
 * the environment, the stolen-time and scheduler clocks, and the switch
 * between queued and test-and-set locks.
 */
#include <asm/asm.h>
#include <asm/extable_fixup_types.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/paravirt.h>
#include <asm/processor.h>
#include <asm/qspinlock.h>
#include <asm/special_insns.h>
#include <vorex/bug.h>
#include <vorex/compiler.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/jump_label.h>
#include <vorex/printk.h>
#include <vorex/string.h>

#include "paravirt_natives.h"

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

unsigned long pv_native_read_cr2(void) { return native_read_cr2(); }

/* Page-table values are the entries themselves on bare hardware. */
pteval_t pv_native_pte_val(pte_t pte) { return native_pte_val(pte); }
pte_t pv_native_make_pte(pteval_t v) { return native_make_pte(v); }
pmdval_t pv_native_pmd_val(pmd_t pmd) { return native_pmd_val(pmd); }
pmd_t pv_native_make_pmd(pmdval_t v) { return native_make_pmd(v); }
pudval_t pv_native_pud_val(pud_t pud) { return native_pud_val(pud); }
pud_t pv_native_make_pud(pudval_t v) { return native_make_pud(v); }
p4dval_t pv_native_p4d_val(p4d_t p4d) { return native_p4d_val(p4d); }
p4d_t pv_native_make_p4d(p4dval_t v) { return native_make_p4d(v); }
pgdval_t pv_native_pgd_val(pgd_t pgd) { return native_pgd_val(pgd); }
pgd_t pv_native_make_pgd(pgdval_t v) { return native_make_pgd(v); }

} /* extern "C" */

PV_CALLEE_SAVE_REGS_THUNK(native_save_fl_func);
PV_CALLEE_SAVE_REGS_THUNK(native_irq_disable_func);
PV_CALLEE_SAVE_REGS_THUNK(native_irq_enable_func);
PV_CALLEE_SAVE_REGS_THUNK(__native_queued_spin_unlock);
PV_CALLEE_SAVE_REGS_THUNK(__native_vcpu_is_preempted);
PV_CALLEE_SAVE_REGS_THUNK(pv_native_read_cr2);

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
static void paravirt_nop_mm(struct mm_struct *mm) {}
static void paravirt_nop_enc(unsigned long pfn, int npages, bool enc) {}
static void paravirt_nop_ldt(struct desc_struct *ldt, unsigned int entries) {}
static void paravirt_nop_switch(struct task_struct *t) {}

/* Debug registers 0-3, 6 and 7; any other number is a programming error
 * and stops the kernel with an invalid-opcode trap. */
#ifdef VOREX_HOST_TEST
#define bad_debugreg() __builtin_trap()
#else
#define bad_debugreg() BUG()
#endif

static unsigned long pv_native_get_debugreg(int regno)
{
	unsigned long val = 0;

	switch (regno) {
#ifndef VOREX_HOST_TEST
	case 0: asm volatile("mov %%db0, %0" : "=r"(val)); break;
	case 1: asm volatile("mov %%db1, %0" : "=r"(val)); break;
	case 2: asm volatile("mov %%db2, %0" : "=r"(val)); break;
	case 3: asm volatile("mov %%db3, %0" : "=r"(val)); break;
	case 6: asm volatile("mov %%db6, %0" : "=r"(val)); break;
	case 7: asm volatile("mov %%db7, %0" : "=r"(val)); break;
#else
	case 0: case 1: case 2: case 3: case 6: case 7: break;
#endif
	default:
		bad_debugreg();
	}
	return val;
}

static void pv_native_set_debugreg(int regno, unsigned long value)
{
	switch (regno) {
#ifndef VOREX_HOST_TEST
	case 0: asm volatile("mov %0, %%db0" : : "r"(value)); break;
	case 1: asm volatile("mov %0, %%db1" : : "r"(value)); break;
	case 2: asm volatile("mov %0, %%db2" : : "r"(value)); break;
	case 3: asm volatile("mov %0, %%db3" : : "r"(value)); break;
	case 6: asm volatile("mov %0, %%db6" : : "r"(value)); break;
	case 7: asm volatile("mov %0, %%db7" : : "r"(value)); break;
#else
	case 0: case 1: case 2: case 3: case 6: case 7: break;
#endif
	default:
		bad_debugreg();
	}
}

/* The legacy port delay: a write to the unused diagnostic port. */
static void native_io_delay(void)
{
#ifndef VOREX_HOST_TEST
	asm volatile("outb %al, $0x80");
#endif
}

static unsigned long pv_native_read_cr0(void) { return native_read_cr0(); }

/* The control-register writers keep the pinned bits once pinning is on. */
void pv_native_write_cr0(unsigned long value) { native_write_cr0(value); }
void pv_native_write_cr4(unsigned long value) { native_write_cr4(value); }
static unsigned long pv_native_read_cr3(void) { return __native_read_cr3(); }
static void pv_native_write_cr3(unsigned long v) { native_write_cr3(v); }

static void pv_native_write_cr2(unsigned long v)
{
#ifndef VOREX_HOST_TEST
	asm volatile("mov %0, %%cr2" : : "r"(v) : "memory");
#else
	host_cr2 = v;
#endif
}

static void pv_native_load_gdt(const struct desc_ptr *dtr) { native_load_gdt(dtr); }
static void pv_native_load_idt(const struct desc_ptr *dtr) { native_load_idt(dtr); }

static unsigned long native_store_tr(void)
{
	unsigned long tr = 0;
#ifndef VOREX_HOST_TEST
	asm volatile("str %w0" : "=r"(tr));
#endif
	return tr;
}

static void native_write_ldt_entry(struct desc_struct *ldt, int entry, const void *desc)
{
	__builtin_memcpy(&ldt[entry], desc, 8);
}

void native_write_gdt_entry(struct desc_struct *gdt, int entry, const void *desc, int type)
{
	// System descriptors (LDT 2, TSS 9) take two slots.
	unsigned int size = (type == 2 || type == 9) ? 16 : 8;

	__builtin_memcpy(&gdt[entry], desc, size);
}

static void native_write_idt_entry(gate_desc *idt, int entry, const gate_desc *gate)
{
	__builtin_memcpy(&idt[entry], gate, sizeof(*gate));
}

static void native_cpuid_op(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	native_cpuid(eax, ebx, ecx, edx);
}

static u64 native_read_msr_op(unsigned int msr)
{
	return native_read_msr(msr);
}

static void native_write_msr_op(unsigned int msr, u64 val)
{
	native_write_msr(msr, val);
}

#define MSR_SAFE_FIXUP(type) (type | EX_DATA_REG(EX_REG_SI))

static int native_read_msr_safe_op(unsigned int msr, u64 *val)
{
#ifdef VOREX_HOST_TEST
	return host_read_msr_safe(msr, val);
#else
	unsigned int lo, hi;
	int err;

	// The fix-up stores -EIO in ESI and zeroes EAX:EDX.
	asm volatile("1: rdmsr ; xor %%esi, %%esi\n"
		     "2:\n"
		     _ASM_EXTABLE_TYPE(1b, 2b, MSR_SAFE_FIXUP(EX_TYPE_RDMSR_SAFE))
		     : "=S"(err), "=a"(lo), "=d"(hi)
		     : "c"(msr));
	// A faulting read stores 0.
	*val = err ? 0 : (lo | ((u64)hi << 32));
	return err;
#endif
}

static int native_write_msr_safe_op(unsigned int msr, u64 val)
{
#ifdef VOREX_HOST_TEST
	return host_write_msr_safe(msr, val);
#else
	int err;

	asm volatile("1: wrmsr ; xor %%esi, %%esi\n"
		     "2:\n"
		     _ASM_EXTABLE_TYPE(1b, 2b, MSR_SAFE_FIXUP(EX_TYPE_WRMSR_SAFE))
		     : "=S"(err)
		     : "c"(msr), "a"((u32)val), "d"((u32)(val >> 32))
		     : "memory");
	return err;
#endif
}

static u64 native_read_pmc(int counter)
{
#ifdef VOREX_HOST_TEST
	return 0;
#else
	unsigned int lo, hi;

	asm volatile("rdpmc" : "=a"(lo), "=d"(hi) : "c"(counter));
	return lo | ((u64)hi << 32);
#endif
}

static pte_t native_ptep_modify_prot_start(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	// Atomic, so hardware accessed/dirty updates racing with us are kept.
	return native_make_pte(__atomic_exchange_n(&ptep->pte, 0, __ATOMIC_SEQ_CST));
}

static void native_ptep_modify_prot_commit(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep,
					   pte_t pte)
{
	pv_ops.mmu.set_pte(ptep, pte);
}

struct paravirt_patch_template pv_ops = {
	.cpu =
		{
			.io_delay = native_io_delay,
			.get_debugreg = pv_native_get_debugreg,
			.set_debugreg = pv_native_set_debugreg,
			.read_cr0 = pv_native_read_cr0,
			.write_cr0 = pv_native_write_cr0,
			.write_cr4 = pv_native_write_cr4,
			.load_tr_desc = native_load_tr_desc,
			.load_gdt = pv_native_load_gdt,
			.load_idt = pv_native_load_idt,
			.store_tr = native_store_tr,
			.set_ldt = native_set_ldt,
			.load_tls = native_load_tls,
			.load_gs_index = native_load_gs_index,
			.write_ldt_entry = native_write_ldt_entry,
			.write_gdt_entry = native_write_gdt_entry,
			.write_idt_entry = native_write_idt_entry,
			.alloc_ldt = paravirt_nop_ldt,
			.free_ldt = paravirt_nop_ldt,
			.load_sp0 = native_load_sp0,
			.invalidate_io_bitmap = native_tss_invalidate_io_bitmap,
			.update_io_bitmap = native_tss_update_io_bitmap,
			.cpuid = native_cpuid_op,
			.read_msr = native_read_msr_op,
			.write_msr = native_write_msr_op,
			.read_msr_safe = native_read_msr_safe_op,
			.write_msr_safe = native_write_msr_safe_op,
			.read_pmc = native_read_pmc,
			.start_context_switch = paravirt_nop_switch,
			.end_context_switch = paravirt_nop_switch,
		},
	.irq =
		{
			.save_fl = PV_CALLEE_SAVE(native_save_fl_func),
			.irq_disable = PV_CALLEE_SAVE(native_irq_disable_func),
			.irq_enable = PV_CALLEE_SAVE(native_irq_enable_func),
			.safe_halt = native_safe_halt,
			.halt = native_halt_op,
		},
	.mmu =
		{
			.flush_tlb_user = native_flush_tlb_local,
			.flush_tlb_kernel = native_flush_tlb_global,
			.flush_tlb_one_user = native_flush_tlb_one_user,
			.flush_tlb_multi = native_flush_tlb_multi,
			.exit_mmap = paravirt_nop_mm,
			.notify_page_enc_status_changed = paravirt_nop_enc,
			.read_cr2 = PV_CALLEE_SAVE(pv_native_read_cr2),
			.write_cr2 = pv_native_write_cr2,
			.read_cr3 = pv_native_read_cr3,
			.write_cr3 = pv_native_write_cr3,
			.enter_mmap = paravirt_nop_mm,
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
			.ptep_modify_prot_start = native_ptep_modify_prot_start,
			.ptep_modify_prot_commit = native_ptep_modify_prot_commit,
			.lazy_mode = { .enter = paravirt_nop, .leave = paravirt_nop, .flush = paravirt_nop },
			.set_fixmap = native_set_fixmap,
		},
	.lock =
		{
			.queued_spin_lock_slowpath = native_queued_spin_lock_slowpath,
			.queued_spin_unlock = PV_CALLEE_SAVE(__native_queued_spin_unlock),
			.wait = native_wait,
			.kick = native_kick,
			.vcpu_is_preempted = PV_CALLEE_SAVE(__native_vcpu_is_preempted),
		},
};

void __cpuid(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx)
{
	pv_ops.cpu.cpuid(eax, ebx, ecx, edx);
}

/* Nothing stolen on bare hardware. */
static u64 native_steal_clock(int cpu)
{
	return 0;
}

u64 (*pv_steal_clock)(int cpu) = native_steal_clock;
u64 (*pv_sched_clock)(void) = native_sched_clock;

DEFINE_STATIC_KEY_FALSE(pv_steal_enabled_key);
DEFINE_STATIC_KEY_FALSE(pv_steal_rq_key);
DEFINE_STATIC_KEY_FALSE(virt_tas_lock_key);

void paravirt_set_sched_clock(u64 (*func)(void))
{
	pv_sched_clock = func;
}

void paravirt_write_msr(unsigned int msr, u64 val)
{
	pv_ops.cpu.write_msr(msr, val);
}
