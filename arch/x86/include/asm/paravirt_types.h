/*
 * The paravirtual operation table. Every slot holds a native routine until
 * a hypervisor guest layer overwrites it during early boot, before other
 * CPUs start.
 */
#pragma once

#include <asm/desc_defs.h>
#include <asm/pgtable_types.h>
#include <vorex/types.h>

struct qspinlock;
struct mm_struct;
struct task_struct;
struct thread_struct;
struct vm_area_struct;
struct cpumask;
struct flush_tlb_info;

/*
 * A slot called through a wrapper that preserves every caller-clobbered
 * register except the result register, so call sites spill nothing.
 */
struct paravirt_callee_save {
	void *func;
};

struct pv_info {
	u16 extra_user_64bit_cs; /* user 64-bit code selector */
	const char *name;
};

/* Privileged processor operations. */
struct pv_cpu_ops {
	void (*io_delay)(void);

	unsigned long (*get_debugreg)(int regno);
	void (*set_debugreg)(int regno, unsigned long value);

	unsigned long (*read_cr0)(void);
	void (*write_cr0)(unsigned long value);
	void (*write_cr4)(unsigned long value);

	void (*load_tr_desc)(void);
	void (*load_gdt)(const struct desc_ptr *dtr);
	void (*load_idt)(const struct desc_ptr *dtr);
	unsigned long (*store_tr)(void);
	void (*set_ldt)(const void *desc, unsigned int entries);
	void (*load_tls)(struct thread_struct *t, unsigned int cpu);
	void (*load_gs_index)(unsigned int idx);

	void (*write_ldt_entry)(struct desc_struct *ldt, int entrynum, const void *desc);
	void (*write_gdt_entry)(struct desc_struct *gdt, int entrynum, const void *desc, int type);
	void (*write_idt_entry)(gate_desc *idt, int entrynum, const gate_desc *gate);
	void (*alloc_ldt)(struct desc_struct *ldt, unsigned int entries);
	void (*free_ldt)(struct desc_struct *ldt, unsigned int entries);

	void (*load_sp0)(unsigned long sp0);
	void (*invalidate_io_bitmap)(void);
	void (*update_io_bitmap)(void);

	void (*cpuid)(unsigned int *eax, unsigned int *ebx, unsigned int *ecx, unsigned int *edx);

	/* Unsafe accesses: a fault is fixed up with a warning, a read gives 0. */
	u64 (*read_msr)(unsigned int msr);
	void (*write_msr)(unsigned int msr, u64 val);
	/* 0, or -EIO when the access faults (a faulting read stores 0). */
	int (*read_msr_safe)(unsigned int msr, u64 *val);
	int (*write_msr_safe)(unsigned int msr, u64 val);

	u64 (*read_pmc)(int counter);

	void (*start_context_switch)(struct task_struct *prev);
	void (*end_context_switch)(struct task_struct *next);
};

struct pv_irq_ops {
	struct paravirt_callee_save save_fl;
	struct paravirt_callee_save irq_disable;
	struct paravirt_callee_save irq_enable;
	void (*safe_halt)(void);
	void (*halt)(void);
};

struct pv_lock_ops {
	void (*queued_spin_lock_slowpath)(struct qspinlock *lock, u32 val);
	struct paravirt_callee_save queued_spin_unlock;
	void (*wait)(u8 *ptr, u8 val);
	void (*kick)(int cpu);
	struct paravirt_callee_save vcpu_is_preempted;
};

/* Page-table entry conversions, stores and table notifications. On bare
 * hardware the conversions are identities and the stores plain 8-byte
 * writes. */
struct pv_lazy_ops {
	void (*enter)(void);
	void (*leave)(void);
	void (*flush)(void);
};

struct pv_mmu_ops {
	void (*flush_tlb_user)(void);
	void (*flush_tlb_kernel)(void);
	void (*flush_tlb_one_user)(unsigned long addr);
	void (*flush_tlb_multi)(const struct cpumask *cpus, const struct flush_tlb_info *info);

	void (*exit_mmap)(struct mm_struct *mm);
	void (*notify_page_enc_status_changed)(unsigned long pfn, int npages, bool enc);

	struct paravirt_callee_save read_cr2;
	void (*write_cr2)(unsigned long);
	unsigned long (*read_cr3)(void);
	void (*write_cr3)(unsigned long);

	void (*enter_mmap)(struct mm_struct *mm);

	pteval_t (*pte_val)(pte_t);
	pte_t (*make_pte)(pteval_t);
	pmdval_t (*pmd_val)(pmd_t);
	pmd_t (*make_pmd)(pmdval_t);
	pudval_t (*pud_val)(pud_t);
	pud_t (*make_pud)(pudval_t);
	p4dval_t (*p4d_val)(p4d_t);
	p4d_t (*make_p4d)(p4dval_t);
	pgdval_t (*pgd_val)(pgd_t);
	pgd_t (*make_pgd)(pgdval_t);

	void (*set_pte)(pte_t *ptep, pte_t pte);
	void (*set_pmd)(pmd_t *pmdp, pmd_t pmd);
	void (*set_pud)(pud_t *pudp, pud_t pud);
	void (*set_p4d)(p4d_t *p4dp, p4d_t p4d);
	void (*set_pgd)(pgd_t *pgdp, pgd_t pgd);

	/* A page becomes, or stops being, a table of the given level. */
	void (*alloc_pte)(struct mm_struct *mm, unsigned long pfn);
	void (*alloc_pmd)(struct mm_struct *mm, unsigned long pfn);
	void (*alloc_pud)(struct mm_struct *mm, unsigned long pfn);
	void (*alloc_p4d)(struct mm_struct *mm, unsigned long pfn);
	void (*release_pte)(unsigned long pfn);
	void (*release_pmd)(unsigned long pfn);
	void (*release_pud)(unsigned long pfn);
	void (*release_p4d)(unsigned long pfn);

	int (*pgd_alloc)(struct mm_struct *mm);
	void (*pgd_free)(struct mm_struct *mm, pgd_t *pgd);

	pte_t (*ptep_modify_prot_start)(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep);
	void (*ptep_modify_prot_commit)(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep, pte_t pte);

	struct pv_lazy_ops lazy_mode;

	void (*set_fixmap)(unsigned int idx, phys_addr_t phys, pgprot_t flags);
};

struct paravirt_patch_template {
	struct pv_cpu_ops cpu;
	struct pv_irq_ops irq;
	struct pv_mmu_ops mmu;
	struct pv_lock_ops lock;
};

/* The bare-hardware page-table operations. */
static inline pteval_t native_pte_val(pte_t pte) { return pte.pte; }
static inline pte_t native_make_pte(pteval_t v) { return (pte_t){ v }; }
static inline pmdval_t native_pmd_val(pmd_t pmd) { return pmd.pmd; }
static inline pmd_t native_make_pmd(pmdval_t v) { return (pmd_t){ v }; }
static inline pudval_t native_pud_val(pud_t pud) { return pud.pud; }
static inline pud_t native_make_pud(pudval_t v) { return (pud_t){ v }; }
static inline p4dval_t native_p4d_val(p4d_t p4d) { return p4d.p4d; }
static inline p4d_t native_make_p4d(p4dval_t v) { return (p4d_t){ v }; }
static inline pgdval_t native_pgd_val(pgd_t pgd) { return pgd.pgd; }
static inline pgd_t native_make_pgd(pgdval_t v) { return (pgd_t){ v }; }
static inline void native_set_pte(pte_t *ptep, pte_t pte) { __atomic_store_n(&ptep->pte, pte.pte, __ATOMIC_RELAXED); }
static inline void native_set_pmd(pmd_t *pmdp, pmd_t pmd) { __atomic_store_n(&pmdp->pmd, pmd.pmd, __ATOMIC_RELAXED); }
static inline void native_set_pud(pud_t *pudp, pud_t pud) { __atomic_store_n(&pudp->pud, pud.pud, __ATOMIC_RELAXED); }
static inline void native_set_p4d(p4d_t *p4dp, p4d_t p4d) { __atomic_store_n(&p4dp->p4d, p4d.p4d, __ATOMIC_RELAXED); }
static inline void native_set_pgd(pgd_t *pgdp, pgd_t pgd) { __atomic_store_n(&pgdp->pgd, pgd.pgd, __ATOMIC_RELAXED); }

extern struct pv_info pv_info;
extern struct paravirt_patch_template pv_ops;

/* Stolen time per CPU and the scheduler clock, both in nanoseconds. */
extern u64 (*pv_steal_clock)(int cpu);
extern u64 (*pv_sched_clock)(void);

/*
 * Emits __raw_callee_save_<func>: saves the caller-clobbered registers but
 * RAX, aligns the stack, calls func and restores them. The frame pointer
 * keeps the wrapper visible to stack walks.
 */
#define __PV_CALLEE_SAVE_REGS_THUNK(func, sec)                                         \
	extern "C" void __raw_callee_save_##func(void);                                \
	asm(".pushsection " sec ", \"ax\"\n"                                           \
	    ".globl __raw_callee_save_" #func "\n"                                     \
	    ".type __raw_callee_save_" #func ", @function\n"                           \
	    ".p2align 4\n"                                                             \
	    "__raw_callee_save_" #func ":\n"                                           \
	    "push %rbp\n"                                                              \
	    "mov %rsp, %rbp\n"                                                         \
	    "push %rcx\n"                                                              \
	    "push %rdx\n"                                                              \
	    "push %rsi\n"                                                              \
	    "push %rdi\n"                                                              \
	    "push %r8\n"                                                               \
	    "push %r9\n"                                                               \
	    "push %r10\n"                                                              \
	    "push %r11\n"                                                              \
	    "and $-16, %rsp\n"                                                         \
	    "call " #func "\n"                                                         \
	    "lea -64(%rbp), %rsp\n"                                                    \
	    "pop %r11\n"                                                               \
	    "pop %r10\n"                                                               \
	    "pop %r9\n"                                                                \
	    "pop %r8\n"                                                                \
	    "pop %rdi\n"                                                               \
	    "pop %rsi\n"                                                               \
	    "pop %rdx\n"                                                               \
	    "pop %rcx\n"                                                               \
	    "pop %rbp\n"                                                               \
	    "ret\n"                                                                    \
	    ".size __raw_callee_save_" #func ", .-__raw_callee_save_" #func "\n"        \
	    ".popsection\n")

#define PV_CALLEE_SAVE_REGS_THUNK(func) __PV_CALLEE_SAVE_REGS_THUNK(func, ".text")

#define PV_CALLEE_SAVE(func) ((struct paravirt_callee_save){(void *)__raw_callee_save_##func})
