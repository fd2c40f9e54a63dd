/*
 * Exception-table fix-ups: a kernel instruction that is allowed to fault
 * has a table entry; the trap handlers hand the fault here, and the entry's
 * type says how to adjust the saved registers before execution resumes at
 * the entry's continuation.
 */
#include <asm/extable.h>
#include <asm/page_types.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <asm/stacktrace.h>
#include <asm/trapnr.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/extable.h>
#include <vorex/printk.h>

/* Saved-register slots in the encoder's numbering: ax cx dx bx sp bp si di r8-r15. */
static const unsigned char pt_regoff[] = {
	offsetof(struct pt_regs, ax),  offsetof(struct pt_regs, cx),  offsetof(struct pt_regs, dx),
	offsetof(struct pt_regs, bx),  offsetof(struct pt_regs, sp),  offsetof(struct pt_regs, bp),
	offsetof(struct pt_regs, si),  offsetof(struct pt_regs, di),  offsetof(struct pt_regs, r8),
	offsetof(struct pt_regs, r9),  offsetof(struct pt_regs, r10), offsetof(struct pt_regs, r11),
	offsetof(struct pt_regs, r12), offsetof(struct pt_regs, r13), offsetof(struct pt_regs, r14),
	offsetof(struct pt_regs, r15),
};

static unsigned long *pt_regs_nr(struct pt_regs *regs, int nr)
{
	static unsigned long __dummy;

	if (WARN_ON_ONCE(nr < 0 || nr >= (int)sizeof(pt_regoff)))
		return &__dummy;
	return reinterpret_cast<unsigned long *>(reinterpret_cast<char *>(regs) + pt_regoff[nr]);
}

static bool ex_handler_default(const struct exception_table_entry *e, struct pt_regs *regs)
{
	if (e->data & EX_FLAG_CLEAR_AX)
		regs->ax = 0;
	if (e->data & EX_FLAG_CLEAR_DX)
		regs->dx = 0;

	regs->ip = ex_fixup_addr(e);
	return true;
}

static bool ex_handler_fault(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr)
{
	regs->ax = trapnr;
	return ex_handler_default(e, regs);
}

/* The SGX instructions report their faults with bit 30 set in the trap number. */
#define SGX_ENCLS_FAULT_FLAG 0x40000000

static bool ex_handler_sgx(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr)
{
	regs->ax = trapnr | SGX_ENCLS_FAULT_FLAG;
	return ex_handler_default(e, regs);
}

/* The highest address a user access may start at (one page below the top of the user half). */
static unsigned long user_ptr_max(void)
{
	return (pgtable_l5_enabled() ? 1UL << 56 : 1UL << 47) - PAGE_SIZE;
}

static bool valid_user_address(unsigned long addr)
{
	return addr <= user_ptr_max();
}

/*
 * A general-protection fault in a user access has no fault address; the one
 * passed is where the access was aimed. An access that starts just below the
 * limit may run onto the next page, hence the second test.
 */
static bool gp_fault_address_ok(unsigned long fault_address)
{
	return valid_user_address(fault_address) || valid_user_address(fault_address - PAGE_SIZE);
}

static bool ex_handler_uaccess(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
			       unsigned long fault_address)
{
	WARN_ONCE(trapnr == X86_TRAP_GP && !gp_fault_address_ok(fault_address),
		  "General protection fault in user access. Non-canonical address?");
	return ex_handler_default(e, regs);
}

static void report_unchecked_wrmsr(struct pt_regs *regs)
{
	printk(KERN_WARNING "unchecked MSR access error: WRMSR to 0x%x (tried to write 0x%08x%08x) at rIP: 0x%lx (%pS)\n",
	       (unsigned int)regs->cx, (unsigned int)regs->dx, (unsigned int)regs->ax, regs->ip, (void *)regs->ip);
	show_stack_regs(regs);
}

static void report_unchecked_rdmsr(struct pt_regs *regs)
{
	printk(KERN_WARNING "unchecked MSR access error: RDMSR from 0x%x at rIP: 0x%lx (%pS)\n",
	       (unsigned int)regs->cx, regs->ip, (void *)regs->ip);
	show_stack_regs(regs);
}

static bool ex_handler_msr(const struct exception_table_entry *e, struct pt_regs *regs, bool wrmsr, bool safe,
			   int reg)
{
	DO_ONCE_LITE_IF(!safe && wrmsr, report_unchecked_wrmsr, regs);
	DO_ONCE_LITE_IF(!safe && !wrmsr, report_unchecked_rdmsr, regs);

	/* A failed read returns 0 to its caller. */
	if (!wrmsr) {
		regs->ax = 0;
		regs->dx = 0;
	}

	if (safe)
		*pt_regs_nr(regs, reg) = -EIO;

	return ex_handler_default(e, regs);
}

static bool ex_handler_imm_reg(const struct exception_table_entry *e, struct pt_regs *regs, int reg, int imm)
{
	*pt_regs_nr(regs, reg) = (long)imm;
	return ex_handler_default(e, regs);
}

static bool ex_handler_ucopy_len(const struct exception_table_entry *e, struct pt_regs *regs, int trapnr,
				 unsigned long fault_address, int reg, int imm)
{
	regs->cx = imm * regs->cx + *pt_regs_nr(regs, reg);
	return ex_handler_uaccess(e, regs, trapnr, fault_address);
}

static int ex_type(const struct exception_table_entry *e)
{
	return e->data & EX_DATA_TYPE_MASK;
}

static int ex_reg(const struct exception_table_entry *e)
{
	return (e->data & EX_DATA_REG_MASK) >> EX_DATA_REG_SHIFT;
}

/* The immediate is signed: an arithmetic shift keeps its sign. */
static int ex_imm(const struct exception_table_entry *e)
{
	return e->data >> EX_DATA_IMM_SHIFT;
}

extern "C" int ex_get_fixup_type(unsigned long ip)
{
	const struct exception_table_entry *e = search_exception_tables(ip);

	return e ? ex_type(e) : EX_TYPE_NONE;
}

/*
 * Types whose subsystems are not part of this kernel (segment reloads, FPU
 * state, BPF, machine-check MSR accesses, word-at-a-time loads, FRED) have
 * no handler: no entry of those types is ever built, and an entry of an
 * unknown type is a bug like types 0 and 4.
 */
extern "C" int fixup_exception(struct pt_regs *regs, int trapnr, unsigned long error_code, unsigned long fault_addr)
{
	const struct exception_table_entry *e = search_exception_tables(regs->ip);
	if (!e)
		return 0;

	int type = ex_type(e), reg = ex_reg(e), imm = ex_imm(e);

	switch (type) {
	case EX_TYPE_DEFAULT:
	case EX_TYPE_DEFAULT_MCE_SAFE:
		return ex_handler_default(e, regs);
	case EX_TYPE_FAULT:
	case EX_TYPE_FAULT_MCE_SAFE:
		return ex_handler_fault(e, regs, trapnr);
	case EX_TYPE_UACCESS:
		return ex_handler_uaccess(e, regs, trapnr, fault_addr);
	case EX_TYPE_WRMSR:
		return ex_handler_msr(e, regs, true, false, reg);
	case EX_TYPE_RDMSR:
		return ex_handler_msr(e, regs, false, false, reg);
	case EX_TYPE_WRMSR_SAFE:
		return ex_handler_msr(e, regs, true, true, reg);
	case EX_TYPE_RDMSR_SAFE:
		return ex_handler_msr(e, regs, false, true, reg);
	case EX_TYPE_POP_REG:
		regs->sp += sizeof(long);
		fallthrough;
	case EX_TYPE_IMM_REG:
		return ex_handler_imm_reg(e, regs, reg, imm);
	case EX_TYPE_FAULT_SGX:
		return ex_handler_sgx(e, regs, trapnr);
	case EX_TYPE_UCOPY_LEN:
		return ex_handler_ucopy_len(e, regs, trapnr, fault_addr, reg, imm);
	}
	BUG();
}
