/*
 * Page faults: the handler of vector 14. It reads the fault address, tells
 * kernel from user addresses, filters faults that need no work (spurious
 * faults after a lazy TLB flush, the old AMD prefetch erratum), and ends
 * every failure in a user signal, an exception-table fix-up or an oops with
 * a page-table dump.
 */
#include <asm/cpu_entry_area.h>
#include <asm/cpufeature.h>
#include <asm/desc_defs.h>
#include <asm/extable.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/trapnr.h>
#include <asm/traps.h>
#include <asm/vdso.h>
#include <vorex/bug.h>
#include <vorex/kdebug.h>
#include <vorex/kprobes.h>
#include <vorex/mm.h>
#include <vorex/mm_types.h>
#include <vorex/panic.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/sched/signal.h>
#include <vorex/smp.h>
#include <vorex/uaccess.h>
#include <vorex/vmalloc.h>

#ifndef X86_FEATURE_SMAP
#define X86_FEATURE_SMAP (9 * 32 + 20)
#endif
#ifndef X86_FEATURE_SHSTK
#define X86_FEATURE_SHSTK (7 * 32 + 21)
#endif

static constexpr unsigned char VENDOR_AMD = 2;
static constexpr unsigned long CR4_SMEP = 1UL << 20;
static constexpr unsigned long CR4_SMAP = 1UL << 21;
static constexpr unsigned long EFLAGS_AC = 0x40000;
static constexpr unsigned long EFLAGS_IF = 0x200;
static constexpr unsigned long STACK_END_MAGIC = 0x57ac6e9d;
static constexpr unsigned long USER_CS32 = 0x23;
static constexpr unsigned long USER_CS = 0x33;
static constexpr unsigned long VSYSCALL_ADDR = 0xffffffffff600000UL;
static constexpr unsigned long TASK_SIZE_MAX = 0x00007ffffffff000UL;

/* Core and package of a CPU, for the segfault line. */
unsigned int topology_core_id(int cpu);
unsigned int topology_physical_package_id(int cpu);

bool fault_in_kernel_space(unsigned long address)
{
	/* The vsyscall page is user space, though it sits in the kernel half. */
	if ((address & PAGE_MASK) == VSYSCALL_ADDR)
		return false;
	return address >= TASK_SIZE_MAX;
}

static bool amd_family_0f(void)
{
	return boot_cpu_data.x86_vendor == VENDOR_AMD && boot_cpu_data.x86 == 0xf;
}

/* The page-table walk starts from the table CR3 names, through the direct map. */
static pgd_t *cr3_pgd(void)
{
	return static_cast<pgd_t *>(__va(__native_read_cr3() & PHYSICAL_PAGE_MASK & __PHYSICAL_MASK));
}

static int check_prefetch_opcode(struct pt_regs *regs, unsigned char *instr, unsigned char opcode, int *prefetch)
{
	unsigned char instr_hi = opcode & 0xf0;
	unsigned char instr_lo = opcode & 0x0f;

	switch (instr_hi) {
	case 0x20:
	case 0x30:
		/* Segment prefixes 0x26, 0x2e, 0x36, 0x3e. */
		return (instr_lo & 7) == 0x6;
	case 0x40:
		/* REX prefix: only meaningful in 64-bit code. */
		return !user_mode(regs) || regs->cs == USER_CS;
	case 0x60:
		/* 0x64 through 0x67: FS, GS, operand and address size. */
		return (instr_lo & 0xc) == 0x4;
	case 0xf0:
		/* LOCK, REPNE, REP. */
		return !instr_lo || (instr_lo >> 1) == 1;
	case 0x00: {
		unsigned char next;
		if (copy_from_kernel_nofault(&next, instr, 1))
			return 0;
		*prefetch = (instr_lo == 0xf) && (next == 0x0d || next == 0x18);
		return 0;
	}
	default:
		return 0;
	}
}

static bool is_amd_k8_pre_npt(void)
{
	return amd_family_0f() && boot_cpu_data.x86_model < 0x40;
}

/* An old AMD processor may fault spuriously on a PREFETCH: true if this is one. */
static int is_prefetch(struct pt_regs *regs, unsigned long error_code, unsigned long addr)
{
	unsigned char *max_instr;
	unsigned char *instr;
	int prefetch = 0;

	if (!is_amd_k8_pre_npt())
		return 0;

	/* An instruction fetch is not a data prefetch. */
	if (error_code & X86_PF_INSTR)
		return 0;

	instr = reinterpret_cast<unsigned char *>(regs->ip);
	max_instr = instr + 15;

	pagefault_disable();
	while (instr < max_instr) {
		unsigned char opcode;

		if (user_mode(regs)) {
			if (copy_from_user_nmi(&opcode, instr, 1))
				break;
		} else {
			if (copy_from_kernel_nofault(&opcode, instr, 1))
				break;
		}

		instr++;
		if (!check_prefetch_opcode(regs, instr, opcode, &prefetch))
			break;
	}
	pagefault_enable();
	return prefetch;
}

/* Probes an entry with a non-faulting read; false (with "BAD") if it cannot be read. */
static bool bad_address(void *p)
{
	unsigned long dummy;
	return copy_from_kernel_nofault(&dummy, p, sizeof(dummy)) != 0;
}

static void dump_pagetable(unsigned long address)
{
	pgd_t *base = cr3_pgd();
	pgd_t *pgd = base + pgd_index(address);
	p4d_t *p4d;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;

	if (bad_address(pgd))
		goto bad;

	pr_info("PGD %lx ", pgd_val(*pgd));

	if (!pgd_present(*pgd))
		goto out;

	p4d = p4d_offset(pgd, address);
	if (bad_address(p4d))
		goto bad;

	pr_cont("P4D %lx ", p4d_val(*p4d));
	if (!p4d_present(*p4d))
		goto out;

	pud = pud_offset(p4d, address);
	if (bad_address(pud))
		goto bad;

	pr_cont("PUD %lx ", pud_val(*pud));
	if (!pud_present(*pud) || pud_leaf(*pud))
		goto out;

	pmd = pmd_offset(pud, address);
	if (bad_address(pmd))
		goto bad;

	pr_cont("PMD %lx ", pmd_val(*pmd));
	if (!pmd_present(*pmd) || pmd_leaf(*pmd))
		goto out;

	pte = pte_offset_kernel(pmd, address);
	if (bad_address(pte))
		goto bad;

	pr_cont("PTE %lx", pte_val(*pte));
out:
	pr_cont("\n");
	return;
bad:
	pr_info("BAD\n");
}

/* An AMD K8 erratum truncates the upper half of a kernel ip on some faults. */
static const char errata93_warning[] =
	KERN_ERR "******* Your BIOS seems to not contain a fix for K8 errata #93\n"
	"******* Working around it, but it may cause SEGVs or burn power.\n"
	"******* Please consider a BIOS update.\n"
	"******* Disabling USB legacy in the BIOS may also help.\n";

static bool is_errata93(struct pt_regs *regs, unsigned long address)
{
	static bool once;

	if (!amd_family_0f() || user_mode(regs))
		return false;
	if (address != regs->ip)
		return false;
	if ((address >> 32) != 0)
		return false;

	address |= 0xffffffffUL << 32;
	if ((address >= reinterpret_cast<unsigned long>(_text) && address <= reinterpret_cast<unsigned long>(_etext)) ||
	    (address >= MODULES_VADDR && address <= MODULES_END)) {
		if (!once) {
			printk(errata93_warning);
			once = true;
		}
		regs->ip = address;
		return true;
	}
	return false;
}

/* A 32-bit user task's address with upper bits set: ignored (AMD erratum 100). */
static bool is_errata100(struct pt_regs *regs, unsigned long address)
{
	return (regs->cs == USER_CS32 || (regs->cs & (1 << 2))) && (address >> 32);
}

/* A 16-byte system descriptor (LDT or TSS) of the GDT. */
struct system_desc {
	u16 limit0;
	u16 base0;
	u8 base1;
	u8 type_dpl_p;
	u8 limit1_flags; /* limit bits 16-19 in the low nibble */
	u8 base2;
	u32 base3;
	u32 zero;
} __attribute__((packed));
static_assert(sizeof(struct system_desc) == 16);

static void show_ldttss(const struct desc_ptr *gdt, const char *name, u16 index)
{
	u32 offset = (index >> 3) * 8;
	unsigned long addr;
	struct system_desc desc;

	if (index == 0) {
		pr_alert("%s: NULL\n", name);
		return;
	}

	if (offset + sizeof(struct system_desc) >= gdt->size) {
		pr_alert("%s: 0x%hx -- out of bounds\n", name, index);
		return;
	}

	if (copy_from_kernel_nofault(&desc, reinterpret_cast<void *>(gdt->address + offset), sizeof(desc))) {
		pr_alert("%s: 0x%hx -- GDT entry is not readable\n", name, index);
		return;
	}

	addr = desc.base0 | (desc.base1 << 16) | ((unsigned long)desc.base2 << 24);
	addr |= (unsigned long)desc.base3 << 32;
	pr_alert("%s: 0x%hx -- base=0x%lx limit=0x%x\n", name, index, addr,
		 ((desc.limit1_flags & 0xf) << 16) | desc.limit0);
}

/*
 * The entry mapping address, with the NX and RW state met on the way down
 * (NX anywhere above counts; RW must be set at every level).
 */
static void *lookup_address_in_pgd_attr(pgd_t *pgd, unsigned long address, bool *nx, bool *rw, bool *user_pgd)
{
	*nx = pgd_flags(*pgd) & _PAGE_NX;
	*rw = pgd_flags(*pgd) & _PAGE_RW;
	*user_pgd = pgd_flags(*pgd) & _PAGE_USER;
	if (pgd_none(*pgd))
		return nullptr;

	p4d_t *p4d = p4d_offset(pgd, address);
	if (p4d_none(*p4d))
		return nullptr;
	*nx |= p4d_flags(*p4d) & _PAGE_NX;
	*rw &= !!(p4d_flags(*p4d) & _PAGE_RW);

	pud_t *pud = pud_offset(p4d, address);
	if (pud_none(*pud))
		return nullptr;
	if (pud_leaf(*pud) || !pud_present(*pud))
		return pud;
	*nx |= pud_flags(*pud) & _PAGE_NX;
	*rw &= !!(pud_flags(*pud) & _PAGE_RW);

	pmd_t *pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd))
		return nullptr;
	if (pmd_leaf(*pmd) || !pmd_present(*pmd))
		return pmd;
	*nx |= pmd_flags(*pmd) & _PAGE_NX;
	*rw &= !!(pmd_flags(*pmd) & _PAGE_RW);

	return pte_offset_kernel(pmd, address);
}

static void show_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (!oops_may_print())
		return;

	if (error_code & X86_PF_INSTR) {
		bool nx, rw, user_pgd;
		pgd_t *pgd = cr3_pgd() + pgd_index(address);
		u64 *entry = static_cast<u64 *>(lookup_address_in_pgd_attr(pgd, address, &nx, &rw, &user_pgd));
		u64 val = 0;

		if (entry && !copy_from_kernel_nofault(&val, entry, sizeof(val)) && (val & (_PAGE_PRESENT | _PAGE_PROTNONE))) {
			bool entry_nx = val & _PAGE_NX;
			if (entry_nx || nx)
				pr_crit("kernel tried to execute NX-protected page - exploit attempt? (uid: %d)\n",
					current_uid_val());
			if (!entry_nx && !nx && user_pgd && (native_read_cr4() & CR4_SMEP))
				pr_crit("unable to execute userspace code (SMEP?) (uid: %d)\n", current_uid_val());
		}
	}

	if (address < PAGE_SIZE && !user_mode(regs))
		pr_alert("BUG: kernel NULL pointer dereference, address: %px\n", reinterpret_cast<void *>(address));
	else
		pr_alert("BUG: unable to handle page fault for address: %px\n", reinterpret_cast<void *>(address));

	pr_alert("#PF: %s %s in %s mode\n", (error_code & X86_PF_USER) ? "user" : "supervisor",
		 (error_code & X86_PF_INSTR) ? "instruction fetch" :
		 (error_code & X86_PF_WRITE) ? "write access" : "read access",
		 user_mode(regs) ? "user" : "kernel");
	pr_alert("#PF: error_code(0x%04lx) - %s\n", error_code,
		 !(error_code & X86_PF_PROT) ? "not-present page" :
		 (error_code & X86_PF_RSVD)  ? "reserved bit violation" :
		 (error_code & X86_PF_PK)    ? "protection keys violation" :
		 (error_code & X86_PF_RMP)   ? "RMP violation" :
					       "permissions violation");

	if (!(error_code & X86_PF_USER) && user_mode(regs)) {
		struct desc_ptr idt, gdt;
		u16 ldtr, tr;

		/* A supervisor access made for user code: the tables were the trouble. */
		asm volatile("sidt %0" : "=m"(idt));
		asm volatile("sgdt %0" : "=m"(gdt));
		pr_alert("IDT: 0x%lx (limit=0x%hx) GDT: 0x%lx (limit=0x%hx)\n", idt.address, idt.size, gdt.address,
			 gdt.size);

		asm volatile("sldt %0" : "=r"(ldtr));
		show_ldttss(&gdt, "LDTR", ldtr);

		asm volatile("str %0" : "=r"(tr));
		show_ldttss(&gdt, "TR", tr);
	}

	dump_pagetable(address);
}

static void pgtable_bad(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags = oops_begin();
	int sig = SIGKILL;

	printk(KERN_ALERT "%s: Corrupted page table at address %lx\n", current->comm, address);
	dump_pagetable(address);

	if (__die("Bad pagetable", regs, error_code))
		sig = 0;

	oops_end(flags, regs, sig);
}

/* The fault hit the guard page below a stack, or ends in an oops. */
static void page_fault_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	unsigned long flags;
	int sig;

	if (user_mode(regs)) {
		/* The only user-mode case: a supervisor access made for user code. */
		goto oops;
	}

	/*
	 * A stack overflow into the guard page: this stack is unusable, so
	 * report from the top of the double-fault stack.
	 */
	if (is_vmalloc_addr(reinterpret_cast<void *>(address))) {
		struct stack_info info;
		if (!get_stack_info_noinstr(reinterpret_cast<unsigned long *>(address), current, &info) &&
		    get_stack_info_noinstr(reinterpret_cast<unsigned long *>(address + PAGE_SIZE), current, &info)) {
			struct cea_exception_stacks *es = this_cpu_read(cea_exception_stacks);
			if (es) {
				unsigned long stack = reinterpret_cast<unsigned long>(es->DF_stack + sizeof(es->DF_stack));
				stack -= 2 * sizeof(void *);
				asm volatile("movq %[stack], %%rsp\n\t"
					     "call handle_stack_overflow\n\t"
					     "1: jmp 1b"
					     : : "D"(regs), "S"(address), "d"(&info), [stack] "r"(stack) : "memory");
				__builtin_unreachable();
			}
			handle_stack_overflow(regs, address, &info);
		}
	}

	/* No firmware runtime services are mapped: nothing to recover from there. */

oops:
	flags = oops_begin();
	sig = SIGKILL;

	show_fault_oops(regs, error_code, address);

	if (*static_cast<unsigned long *>(current->stack) != STACK_END_MAGIC)
		printk(KERN_EMERG "Thread overran stack, or stack corrupted\n");

	if (__die("Oops", regs, error_code))
		sig = 0;

	printk(KERN_DEFAULT "CR2: %016lx\n", address);

	oops_end(flags, regs, sig);
}

static void kernelmode_fixup_or_oops(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	if (user_mode(regs)) {
		/* Only kernel-mode faults are resolved here. */
		WARN_ON_ONCE(1);
		return;
	}

	/* A fault-tolerant access (user copy, non-faulting read) resumes at its fix-up. */
	if (fixup_exception(regs, X86_TRAP_PF, error_code, address))
		return;

	if (is_prefetch(regs, error_code, address))
		return;

	page_fault_oops(regs, error_code, address);
}

/* A user-mode access to a kernel address always looks like a protection fault. */
static void sanitize_error_code(unsigned long address, unsigned long *error_code)
{
	if (address >= TASK_SIZE_MAX)
		*error_code |= X86_PF_PROT;
}

static void set_signal_archinfo(unsigned long address, unsigned long error_code)
{
	struct task_struct *tsk = current;

	tsk->thread.trap_nr = X86_TRAP_PF;
	tsk->thread.error_code = error_code | X86_PF_USER;
	tsk->thread.cr2 = address;
}

static void show_signal_msg(struct pt_regs *regs, unsigned long error_code, unsigned long address,
			    struct task_struct *tsk)
{
	const char *loglvl = task_pid_nr(tsk) > 1 ? KERN_INFO : KERN_EMERG;
	int cpu = raw_smp_processor_id();

	if (!unhandled_signal(tsk, SIGSEGV))
		return;
	if (!__printk_ratelimit("show_signal_msg"))
		return;

	printk("%s%s[%d]: segfault at %lx ip %px sp %px error %lx", loglvl, tsk->comm, task_pid_nr(tsk), address,
	       reinterpret_cast<void *>(regs->ip), reinterpret_cast<void *>(regs->sp), error_code);
	print_vma_addr(KERN_CONT " in ", regs->ip);
	printk(KERN_CONT " likely on CPU %d (core %d, socket %d)", cpu, topology_core_id(cpu),
	       topology_physical_package_id(cpu));
	printk(KERN_CONT "\n");
	show_opcodes(regs, loglvl);
}

static void __bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address,
				   int si_code)
{
	struct task_struct *tsk = current;

	if (!user_mode(regs)) {
		kernelmode_fixup_or_oops(regs, error_code, address);
		return;
	}

	if (!(error_code & X86_PF_USER)) {
		/* Supervisor access for user code: a bad descriptor table, say. */
		page_fault_oops(regs, error_code, address);
		return;
	}

	local_irq_enable();

	if (is_prefetch(regs, error_code, address))
		return;

	if (is_errata100(regs, address))
		return;

	sanitize_error_code(address, &error_code);

	if (fixup_vdso_exception(regs, X86_TRAP_PF, error_code, address))
		return;

	if (show_unhandled_signals)
		show_signal_msg(regs, error_code, address, tsk);

	set_signal_archinfo(address, error_code);

	force_sig_fault(SIGSEGV, si_code, reinterpret_cast<void __user *>(address));

	local_irq_disable();
}

static void bad_area_nosemaphore(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	__bad_area_nosemaphore(regs, error_code, address, SEGV_MAPERR);
}

/* Is the entry writable for a write, executable for a fetch? */
static int spurious_kernel_fault_check(unsigned long error_code, pteval_t entry)
{
	bool writable = (entry & _PAGE_RW) ||
			(boot_cpu_has(X86_FEATURE_SHSTK) && (entry & (_PAGE_RW | _PAGE_DIRTY)) == _PAGE_DIRTY);

	if ((error_code & X86_PF_WRITE) && !writable)
		return 0;
	if ((error_code & X86_PF_INSTR) && (entry & _PAGE_NX))
		return 0;
	return 1;
}

/*
 * A kernel mapping made more permissive without flushing other CPUs' TLBs
 * faults once on the stale entry: the page tables already allow the access.
 */
static int spurious_kernel_fault(unsigned long error_code, unsigned long address)
{
	pgd_t *pgd;
	p4d_t *p4d;
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;
	int ret;

	if (error_code != (X86_PF_WRITE | X86_PF_PROT) && error_code != (X86_PF_INSTR | X86_PF_PROT))
		return 0;

	pgd = pgd_offset_pgd(init_mm.pgd, address);
	if (!pgd_present(*pgd))
		return 0;

	p4d = p4d_offset(pgd, address);
	if (!p4d_present(*p4d))
		return 0;

	pud = pud_offset(p4d, address);
	if (!pud_present(*pud))
		return 0;
	if (pud_leaf(*pud))
		return spurious_kernel_fault_check(error_code, pud_val(*pud));

	pmd = pmd_offset(pud, address);
	if (!pmd_present(*pmd))
		return 0;
	if (pmd_leaf(*pmd))
		return spurious_kernel_fault_check(error_code, pmd_val(*pmd));

	pte = pte_offset_kernel(pmd, address);
	if (!pte_present(*pte))
		return 0;

	ret = spurious_kernel_fault_check(error_code, pte_val(*pte));
	if (!ret)
		return 0;

	/* The PTE allows it; the PMD must too, or the tables are inconsistent. */
	ret = spurious_kernel_fault_check(error_code, pmd_val(*pmd));
	WARN_ONCE(!ret, "PMD has incorrect permission bits\n");
	return ret;
}

static void do_kern_addr_fault(struct pt_regs *regs, unsigned long hw_error_code, unsigned long address)
{
	/* No user pages live in the kernel half, so no protection key applies. */
	WARN_ON_ONCE(hw_error_code & X86_PF_PK);

	if (spurious_kernel_fault(hw_error_code, address))
		return;

	if (!user_mode(regs) && kprobe_running() && kprobe_fault_handler(regs, X86_TRAP_PF)) {
		WARN_ON_ONCE(1);
		return;
	}

	/* No lock is taken for kernel addresses; fix-ups come from here. */
	bad_area_nosemaphore(regs, hw_error_code, address);
}

static bool smap_violation(unsigned long error_code, struct pt_regs *regs)
{
	if (!boot_cpu_has(X86_FEATURE_SMAP) || !(native_read_cr4() & CR4_SMAP))
		return false;
	if (error_code & X86_PF_USER)
		return false;
	return !(regs->flags & EFLAGS_AC);
}

/* Faults on user addresses. No task has an address space yet: past the
 * checks every such fault is "no mm". */
static void do_user_addr_fault(struct pt_regs *regs, unsigned long error_code, unsigned long address)
{
	/* The kernel never executes from user addresses. */
	if ((error_code & X86_PF_INSTR) && !(error_code & X86_PF_USER)) {
		if (is_errata93(regs, address))
			return;
		page_fault_oops(regs, error_code, address);
		return;
	}

	if (!user_mode(regs) && kprobe_running() && kprobe_fault_handler(regs, X86_TRAP_PF)) {
		WARN_ON_ONCE(1);
		return;
	}

	if (error_code & X86_PF_RSVD)
		pgtable_bad(regs, error_code, address);

	/* Outside a user-access window the kernel never touches user memory. */
	if (smap_violation(error_code, regs)) {
		page_fault_oops(regs, error_code, address);
		return;
	}

	/* Atomic context or no user address space: nothing can be faulted in. */
	bool faults_disabled = (preempt_count() & ~0x80000000) || current->pagefault_disabled;
	bool no_mm = true;
	if (faults_disabled || no_mm) {
		bad_area_nosemaphore(regs, error_code, address);
		return;
	}
}

DEFINE_IDTENTRY_RAW_ERRORCODE(exc_page_fault)
{
	/* Read first: anything below may fault and overwrite CR2. */
	unsigned long address = native_read_cr2();

	irqentry_state_t state = irqentry_enter(regs);

	if (fault_in_kernel_space(address))
		do_kern_addr_fault(regs, error_code, address);
	else
		do_user_addr_fault(regs, error_code, address);

	/* Either path may have enabled interrupts. */
	local_irq_disable();

	irqentry_exit(regs, state);
}
