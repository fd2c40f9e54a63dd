/*
 * Trap handlers: one per processor exception vector. Each decides, in a
 * fixed order, whether the trap is an expected kernel fault with a recovery
 * point, a breakpoint or probe another component owns, a warning to continue
 * past, or a real error: a signal for user mode, an oops for the kernel.
 */
#include <asm/bug.h>
#include <asm/cpu_entry_area.h>
#include <asm/cpu.h>
#include <asm/cpufeature.h>
#include <asm/debugreg.h>
#include <asm/extable.h>
#include <asm/fpu/api.h>
#include <asm/idtentry.h>
#include <asm/insn.h>
#include <asm/insn-eval.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/text-patching.h>
#include <asm/trapnr.h>
#include <asm/traps.h>
#include <asm/umip.h>
#include <asm/vdso.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/kdebug.h>
#include <vorex/kprobes.h>
#include <vorex/mm.h>
#include <vorex/notifier.h>
#include <vorex/panic.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/sched/signal.h>
#include <vorex/smp.h>
#include <vorex/sprintf.h>
#include <vorex/uaccess.h>


#ifndef X86_FEATURE_UMIP
#define X86_FEATURE_UMIP (16 * 32 + 2)
#endif

/* Highest user address of the trap checks: 2^47 minus one page. */
static constexpr unsigned long TASK_SIZE_MAX = 0x7ffffffff000UL;

static constexpr unsigned long X86_EFLAGS_TF = 0x100;
static constexpr unsigned long CR0_TS = 0x8;
static constexpr unsigned int MSR_IA32_DEBUGCTLMSR = 0x1d9;
static constexpr unsigned long DEBUGCTLMSR_BTF = 0x2;

int show_unhandled_signals = 1;

/* A kernel address holding UD2, the instruction BUG and WARN emit. */
extern "C" bool is_valid_bugaddr(unsigned long addr)
{
	u16 ud;

	if (addr < TASK_SIZE_MAX)
		return false;
	if (copy_from_kernel_nofault(&ud, (void *)addr, sizeof(ud)))
		return false;
	return ud == INSN_UD2;
}

/* Interrupts back on for the trap's duration only if the trapped code had them. */
static __always_inline void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_enable();
}

static __always_inline void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		local_irq_disable();
}

/*
 * What kind of trap instruction is at addr. imm gets a UD1's immediate,
 * len the length of the whole instruction.
 */
int decode_bug(unsigned long addr, s32 *imm, int *len)
{
	unsigned long start = addr;
	bool lock = false;
	u8 v;

	if (addr < TASK_SIZE_MAX)
		return BUG_NONE;

	if (copy_from_kernel_nofault(&v, (void *)addr++, 1))
		return BUG_NONE;
	if (v == 0x67) {
		if (copy_from_kernel_nofault(&v, (void *)addr++, 1))
			return BUG_NONE;
	}
	if (v == 0xf0) {
		lock = true;
		if (copy_from_kernel_nofault(&v, (void *)addr++, 1))
			return BUG_NONE;
	}

	if (v >= 0x70 && v <= 0x7f) {
		/* A short conditional jump used as a trap: opcode and displacement. */
		addr += 1;
		*len = addr - start;
		WARN_ONCE(!lock, "no LOCK prefix on a conditional-jump trap at %pS\n", (void *)start);
		return BUG_LOCK;
	}
	if (v == 0xd6) {
		*len = addr - start;
		return BUG_UDB;
	}
	if (v != 0x0f)
		return BUG_NONE;

	if (copy_from_kernel_nofault(&v, (void *)addr++, 1))
		return BUG_NONE;
	if (v == 0x0b) {
		*len = addr - start;
		return BUG_UD2;
	}
	if (v != 0xb9)
		return BUG_NONE;

	/* UD1: ModRM, then SIB and displacement as its mod and rm say. */
	u8 modrm;
	if (copy_from_kernel_nofault(&modrm, (void *)addr++, 1))
		return BUG_NONE;
	unsigned int mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;

	*imm = 0;
	if (mod != 3 && rm == 4)
		addr++; /* SIB */
	if ((mod == 0 && rm == 5) || mod == 2) {
		s32 disp;
		if (copy_from_kernel_nofault(&disp, (void *)addr, 4))
			return BUG_NONE;
		if (mod == 2)
			*imm = disp;
		addr += 4;
	} else if (mod == 1) {
		s8 disp;
		if (copy_from_kernel_nofault(&disp, (void *)addr, 1))
			return BUG_NONE;
		*imm = disp;
		addr += 1;
	}
	*len = addr - start;
	return reg == 0 ? BUG_UD1_UBSAN : BUG_UD1;
}

/* A BUG or WARN trap in kernel text; true when execution may go on past it. */
bool handle_bug(struct pt_regs *regs)
{
	unsigned long addr = regs->ip;
	bool handled = false;
	s32 imm;
	int len;

	int ud_type = decode_bug(addr, &imm, &len);
	if (ud_type == BUG_NONE)
		return false;

	/* The trap stands for a call: the caller's interrupt state holds. */
	cond_local_irq_enable(regs);

	if (ud_type == BUG_UD2) {
		if (report_bug(addr, regs) == BUG_TRAP_TYPE_WARN) {
			handled = true;
			if (regs->ip == addr)
				regs->ip += len;
		}
	}
	if (!handled)
		regs->ip = addr;

	cond_local_irq_disable(regs);
	return handled;
}

void show_signal(struct task_struct *tsk, int signr, const char *type, const char *desc, struct pt_regs *regs,
		 long error_code)
{
	if (show_unhandled_signals && unhandled_signal(tsk, signr) && printk_ratelimit()) {
		printk(KERN_INFO "traps: %s[%d] %s%s ip:%lx sp:%lx error:%lx", tsk->comm, task_pid_nr(tsk), type, desc,
		       regs->ip, regs->sp, error_code);
		print_vma_addr(KERN_CONT " in ", regs->ip);
		pr_cont("\n");
	}
}

static void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code, int sicode,
		    void __user *addr)
{
	struct task_struct *tsk = current;

	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, error_code, 0))
			return;
		tsk->thread.error_code = error_code;
		tsk->thread.trap_nr = trapnr;
		die(str, regs, error_code);
	} else {
		if (fixup_vdso_exception(regs, trapnr, error_code, 0))
			return;
	}

	tsk->thread.error_code = error_code;
	tsk->thread.trap_nr = trapnr;
	show_signal(tsk, signr, "trap ", str, regs, error_code);

	if (!sicode)
		force_sig(signr);
	else
		force_sig_fault(signr, sicode, addr);
}

static void do_error_trap(struct pt_regs *regs, long error_code, const char *str, unsigned long trapnr, int signr,
			  int sicode, void __user *addr)
{
	if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	do_trap(trapnr, signr, str, regs, error_code, sicode, addr);
	cond_local_irq_disable(regs);
}

static void __user *error_get_trap_addr(struct pt_regs *regs)
{
	return reinterpret_cast<void __user *>(regs->ip);
}

DEFINE_IDTENTRY(exc_divide_error)
{
	do_error_trap(regs, 0, "divide error", X86_TRAP_DE, SIGFPE, FPE_INTDIV, error_get_trap_addr(regs));
}

DEFINE_IDTENTRY(exc_overflow)
{
	do_error_trap(regs, 0, "overflow", X86_TRAP_OF, SIGSEGV, 0, nullptr);
}

DEFINE_IDTENTRY(exc_bounds)
{
	if (notify_die(DIE_TRAP, "bounds", regs, 0, X86_TRAP_BR, SIGSEGV) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);

	if (!user_mode(regs))
		die("bounds", regs, 0);

	do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, 0, 0, nullptr);

	cond_local_irq_disable(regs);
}

DEFINE_IDTENTRY_RAW(exc_invalid_op)
{
	/* A BUG or WARN: no entry accounting, the report takes care of itself. */
	if (!user_mode(regs) && handle_bug(regs))
		return;

	irqentry_state_t state = irqentry_enter(regs);
	do_error_trap(regs, 0, "invalid opcode", X86_TRAP_UD, SIGILL, ILL_ILLOPN, error_get_trap_addr(regs));
	irqentry_exit(regs, state);
}

DEFINE_IDTENTRY(exc_coproc_segment_overrun)
{
	do_error_trap(regs, 0, "coprocessor segment overrun", X86_TRAP_OLD_MF, SIGFPE, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_invalid_tss)
{
	do_error_trap(regs, error_code, "invalid TSS", X86_TRAP_TS, SIGSEGV, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_segment_not_present)
{
	do_error_trap(regs, error_code, "segment not present", X86_TRAP_NP, SIGBUS, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_stack_segment)
{
	do_error_trap(regs, error_code, "stack segment", X86_TRAP_SS, SIGBUS, 0, nullptr);
}

DEFINE_IDTENTRY_ERRORCODE(exc_alignment_check)
{
	const char *str = "alignment check";

	if (notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_AC, SIGBUS) == NOTIFY_STOP)
		return;

	/* Kernel code does not do misaligned locked accesses unless it splits a lock. */
	if (!user_mode(regs))
		die("Split lock detected\n", regs, error_code);

	local_irq_enable();

	if (!handle_user_split_lock(regs, error_code))
		do_trap(X86_TRAP_AC, SIGBUS, "alignment check", regs, error_code, BUS_ADRALN, nullptr);

	local_irq_disable();
}

DEFINE_IDTENTRY(exc_spurious_interrupt_bug)
{
	/* Some processors raise vector 15 for a spurious interrupt; nothing to do. */
}

/*
 * Double fault: on its own stack, never survived. A fault address in the
 * guard page below a known stack is a stack overflow and says so.
 */
extern "C" __noreturn void handle_stack_overflow(struct pt_regs *regs, unsigned long fault_address, struct stack_info *info)
{
	const char *name = stack_type_name(info->type);

	printk(KERN_EMERG "BUG: %s stack guard page was hit at %p (stack is %p..%p)\n", name,
	       (void *)fault_address, info->begin, info->end);

	die("stack guard page", regs, 0);

	/* Be absolutely certain we don't return. */
	panic("%s stack guard hit", name);
}

DEFINE_IDTENTRY_DF(exc_double_fault)
{
	static const char str[] = "double fault";
	struct task_struct *tsk = current;
	unsigned long address = native_read_cr2();
	struct stack_info info;

	irqentry_nmi_enter(regs);
	notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_DF, SIGSEGV);

	tsk->thread.error_code = error_code;
	tsk->thread.trap_nr = X86_TRAP_DF;

	/*
	 * A push off the bottom of a stack faulted, and delivering that fault
	 * faulted again on the same stack: the address lies just below one.
	 */
	if (!get_stack_info_noinstr(reinterpret_cast<unsigned long *>(address), tsk, &info) &&
	    get_stack_info_noinstr(reinterpret_cast<unsigned long *>(address + PAGE_SIZE), tsk, &info))
		handle_stack_overflow(regs, address, &info);

	pr_emerg("traps: PANIC: double fault, error_code: 0x%lx\n", error_code);
	die("double fault", regs, error_code);
	panic("Machine halted.");
}

/*
 * The address a kernel instruction's memory operand refers to, and whether
 * it lies in the non-canonical hole between the two halves.
 */
static enum kernel_gp_hint get_kernel_gp_address(struct pt_regs *regs, unsigned long *addr)
{
	u8 insn_buf[MAX_INSN_SIZE];
	struct insn insn;

	if (copy_from_kernel_nofault(insn_buf, reinterpret_cast<void *>(regs->ip), MAX_INSN_SIZE))
		return GP_NO_HINT;

	if (insn_decode_kernel(&insn, insn_buf))
		return GP_NO_HINT;

	*addr = reinterpret_cast<unsigned long>(insn_get_addr_ref(&insn, regs));
	if (*addr == -1UL)
		return GP_NO_HINT;

	unsigned long kernel_start = pgtable_l5_enabled() ? 0xff00000000000000UL : 0xffff800000000000UL;
	unsigned long user_top = pgtable_l5_enabled() ? 0x00ffffffffffffffUL : 0x00007fffffffffffUL;

	/* The operand runs from below the kernel half to above the user half. */
	if (*addr < kernel_start && *addr + insn.opnd_bytes - 1 > user_top)
		return GP_NON_CANONICAL;
	return GP_CANONICAL;
}

#define GPFSTR "general protection fault"

static bool gp_try_fixup_and_notify(struct pt_regs *regs, int trapnr, unsigned long error_code, const char *str,
				    unsigned long address)
{
	if (fixup_exception(regs, trapnr, error_code, address))
		return true;

	current->thread.error_code = error_code;
	current->thread.trap_nr = trapnr;

	/* A kprobe's single-stepped copy may fault; the probe owns that. */
	if (kprobe_running() && kprobe_fault_handler(regs, trapnr))
		return true;

	return notify_die(DIE_GPF, str, regs, error_code, trapnr, SIGSEGV) == NOTIFY_STOP;
}

/* A task with emulated I/O privilege 3 may use CLI and STI: they do nothing. */
static bool fixup_iopl_exception(struct pt_regs *regs)
{
	struct thread_struct *t = &current->thread;
	unsigned char byte;

	if (t->iopl_emul != 3)
		return false;

	unsigned long ip;
	if (insn_get_effective_ip(regs, &ip))
		return false;
	if (copy_from_user_nmi(&byte, reinterpret_cast<const void __user *>(ip), 1))
		return false;
	if (byte != 0xfa && byte != 0xfb)
		return false;

	if (!(t->iopl_warn & 1) && printk_ratelimit()) {
		pr_err("traps: %s[%d] attempts to use CLI/STI, pretending it's a NOP, ip:%lx", current->comm,
		       task_pid_nr(current), ip);
		print_vma_addr(KERN_CONT " in ", ip);
		pr_cont("\n");
		t->iopl_warn |= 1;
	}

	regs->ip += 1;
	return true;
}

DEFINE_IDTENTRY_ERRORCODE(exc_general_protection)
{
	char desc[sizeof(GPFSTR) + 50 + 2 * sizeof(unsigned long) + 1] = GPFSTR;
	static_assert(sizeof(desc) == 92);
	enum kernel_gp_hint hint = GP_NO_HINT;
	unsigned long gp_addr;

	cond_local_irq_enable(regs);

	if (user_mode(regs) && boot_cpu_has(X86_FEATURE_UMIP)) {
		if (fixup_umip_exception(regs))
			goto exit;
	}

	if (user_mode(regs)) {
		if (fixup_iopl_exception(regs))
			goto exit;
		if (fixup_vdso_exception(regs, X86_TRAP_GP, error_code, 0))
			goto exit;

		current->thread.error_code = error_code;
		current->thread.trap_nr = X86_TRAP_GP;
		show_signal(current, SIGSEGV, "", desc, regs, error_code);
		force_sig(SIGSEGV);
		goto exit;
	}

	if (gp_try_fixup_and_notify(regs, X86_TRAP_GP, error_code, desc, 0))
		goto exit;

	if (error_code)
		snprintf(desc, sizeof(desc), "segment-related " GPFSTR);
	else
		hint = get_kernel_gp_address(regs, &gp_addr);

	if (hint != GP_NO_HINT)
		snprintf(desc, sizeof(desc), GPFSTR ", %s 0x%lx",
			 hint == GP_NON_CANONICAL ? "probably for non-canonical address" : "maybe for address", gp_addr);

	die_addr(desc, regs, error_code, hint == GP_NON_CANONICAL ? gp_addr : 0);

exit:
	cond_local_irq_disable(regs);
}

/* A breakpoint: kprobes first, then whoever listens on the die chain. */
static bool do_int3(struct pt_regs *regs)
{
	if (kprobe_int3_handler(regs))
		return true;
	return notify_die(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP;
}

static void do_int3_user(struct pt_regs *regs)
{
	if (do_int3(regs))
		return;

	cond_local_irq_enable(regs);
	do_trap(X86_TRAP_BP, SIGTRAP, "int3", regs, 0, 0, nullptr);
	cond_local_irq_disable(regs);
}

DEFINE_IDTENTRY_RAW(exc_int3)
{
	/* Code being patched: the patcher emulates the instruction it replaces. */
	if (smp_text_poke_int3_handler(regs))
		return;

	/*
	 * A kernel int3 may hit anywhere, even where interrupts are off or
	 * state is half set up: treat it like an NMI.
	 */
	if (user_mode(regs)) {
		irqentry_enter_from_user_mode(regs);
		do_int3_user(regs);
		irqentry_exit_to_user_mode(regs);
	} else {
		irqentry_state_t irq_state = irqentry_nmi_enter(regs);
		if (!do_int3(regs))
			die("int3", regs, 0);
		irqentry_nmi_exit(regs, irq_state);
	}
}

/*
 * DR6 reads 0 for bits of events that happened in some positions and 1 in
 * others; flipping by the reset value makes every event bit read 1.
 */
static __always_inline unsigned long debug_read_clear_dr6(void)
{
	unsigned long dr6 = native_get_debugreg6();

	native_set_debugreg6(DR6_RESERVED);
	return dr6 ^ DR6_RESERVED;
}

static bool notify_debug(struct pt_regs *regs, unsigned long *dr6)
{
	/* The listeners get the DR6 value to consume bits from. */
	return notify_die(DIE_DEBUG, "debug", regs, (long)dr6, 0, SIGTRAP) == NOTIFY_STOP;
}

static void exc_debug_kernel(struct pt_regs *regs, unsigned long dr6)
{
	unsigned long dr7 = local_db_save();
	irqentry_state_t irq_state = irqentry_nmi_enter(regs);

	/* A user frame here means the entry chose the wrong handler. */
	WARN_ON_ONCE(user_mode(regs));

	if (test_thread_flag(THREAD_BLOCKSTEP)) {
		/* The processor cleared BTF on the trap; the task still wants it. */
		unsigned long long debugctl = native_read_msr(MSR_IA32_DEBUGCTLMSR);
		native_write_msr(MSR_IA32_DEBUGCTLMSR, debugctl | DEBUGCTLMSR_BTF);
	}

	/* The kernel never uses INT1 (DR6 then reads no event): ignore it. */
	if (!dr6)
		goto out;

	if (notify_debug(regs, &dr6))
		goto out;

	/* Nothing in the kernel single-steps itself outside of a debugger. */
	if (WARN_ON_ONCE(dr6 & DR_STEP))
		regs->flags &= ~X86_EFLAGS_TF;
out:
	irqentry_nmi_exit(regs, irq_state);
	local_db_restore(dr7);
}

static void exc_debug_user(struct pt_regs *regs, unsigned long dr6)
{
	WARN_ON_ONCE(!user_mode(regs));

	irqentry_enter_from_user_mode(regs);

	current->thread.virtual_dr6 = dr6 & DR_STEP;
	/* The processor cleared its branch-trap bit: so does the task. */
	clear_thread_flag(THREAD_BLOCKSTEP);

	/* An INT1 instruction leaves no event bit. */
	bool icebp = !dr6;

	if (notify_debug(regs, &dr6))
		goto out;

	local_irq_enable();

	if (dr6 & DR_BUS_LOCK)
		handle_bus_lock(regs);

	dr6 |= current->thread.virtual_dr6;
	if (dr6 & (DR_STEP | DR_TRAP_BITS) || icebp) {
		int si_code = (dr6 & DR_STEP) ? TRAP_TRACE : (dr6 & DR_TRAP_BITS) ? TRAP_HWBKPT : TRAP_BRKPT;
		send_sigtrap(regs, 0, si_code);
	}

	local_irq_disable();
out:
	irqentry_exit_to_user_mode(regs);
}

/* Kernel-mode #DB, on the debug stack. */
DEFINE_IDTENTRY_DEBUG(exc_debug)
{
	exc_debug_kernel(regs, debug_read_clear_dr6());
}

/* User-mode #DB, on the task stack. */
DEFINE_IDTENTRY_DEBUG_USER(exc_debug)
{
	exc_debug_user(regs, debug_read_clear_dr6());
}

/* x87 (16) and SIMD (19) floating-point exceptions. */
static void math_error(struct pt_regs *regs, int trapnr)
{
	struct task_struct *task = current;
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";

	cond_local_irq_enable(regs);

	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, 0, 0))
			goto exit;

		task->thread.error_code = 0;
		task->thread.trap_nr = trapnr;

		if (notify_die(DIE_TRAP, str, regs, 0, trapnr, SIGFPE) != NOTIFY_STOP)
			die(str, regs, 0);
		goto exit;
	}

	{
		/* The registers are in memory before the status is read from there. */
		fpu_sync_fpstate(task);
		task->thread.trap_nr = trapnr;
		task->thread.error_code = 0;

		int si_code = fpu__exception_code(task, trapnr);
		/* All causes masked: spurious; the instruction runs again. */
		if (!si_code)
			goto exit;

		if (fixup_vdso_exception(regs, trapnr, 0, 0))
			goto exit;

		force_sig_fault(SIGFPE, si_code, error_get_trap_addr(regs));
	}
exit:
	cond_local_irq_disable(regs);
}

DEFINE_IDTENTRY(exc_coprocessor_error)
{
	math_error(regs, X86_TRAP_MF);
}

DEFINE_IDTENTRY(exc_simd_coprocessor_error)
{
	math_error(regs, X86_TRAP_XF);
}

DEFINE_IDTENTRY(exc_device_not_available)
{
	unsigned long cr0 = native_read_cr0();

	/* No extended-feature disable is enabled, so only a stray CR0.TS explains #NM. */
	if (WARN(cr0 & CR0_TS, "CR0.TS was set")) {
		native_write_cr0(cr0 & ~CR0_TS);
	} else {
		die("unexpected #NM exception", regs, 0);
	}
}
