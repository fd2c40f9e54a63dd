// Oops reports: serialisation of concurrent oopses, the header and body,
// the register dump entry points, the "Code:" line and the call trace over
// the x86-64 stacks.
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <vorex/debug_locks.h>
#include <vorex/const.h>
#include <vorex/errno.h>
#include <vorex/extable.h>
#include <vorex/kdebug.h>
#include <vorex/kexec.h>
#include <vorex/module.h>
#include <vorex/notifier.h>
#include <vorex/panic.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/sched.h>
#include <vorex/sched/debug.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>
#include <vorex/uaccess.h>

static constexpr int SIGSEGV = 11;

static arch_spinlock_t oops_lock;
static int oops_owner = -1;
static int oops_nest_count;
static int oops_counter;
// The first oops' registers, printed again at the end of every oops.
static struct pt_regs oops_first_regs;

static void printk_stack_address(unsigned long address, int reliable, const char *log_lvl)
{
	printk("%s %s%pBb\n", log_lvl, reliable ? "" : "? ", reinterpret_cast<void *>(address));
}

// "Code:" window: 42 bytes before the instruction, the byte at ip, 21 after.
static constexpr unsigned int PROLOGUE_SIZE = 42; // the format below spells out both sizes
static constexpr unsigned int EPILOGUE_SIZE = 21;
static constexpr unsigned int OPCODE_BUFSIZE = PROLOGUE_SIZE + 1 + EPILOGUE_SIZE;

static int copy_code(struct pt_regs *regs, u8 *buf, unsigned long src, unsigned int nbytes)
{
	if (!user_mode(regs))
		return copy_from_kernel_nofault(buf, reinterpret_cast<const void *>(src), nbytes);

	// Another task's user code is out of reach.
	if (regs != task_pt_regs(current))
		return -EPERM;

	if (copy_from_user_nmi(buf, reinterpret_cast<const void __user *>(src), nbytes))
		return -EFAULT;
	return 0;
}

void show_opcodes(struct pt_regs *regs, const char *loglvl)
{
	u8 opcodes[OPCODE_BUFSIZE];
	unsigned long prologue = regs->ip - PROLOGUE_SIZE;

	switch (copy_code(regs, opcodes, prologue, sizeof(opcodes))) {
	case 0:
		printk("%sCode: %42ph <%02x> %21ph\n",
		       loglvl, opcodes, opcodes[PROLOGUE_SIZE], opcodes + PROLOGUE_SIZE + 1);
		break;
	case -EPERM:
		break;
	default:
		printk("%sCode: Unable to access opcode bytes at 0x%lx.\n", loglvl, prologue);
		break;
	}
}

void show_ip(struct pt_regs *regs, const char *loglvl)
{
	printk("%sRIP: %04x:%pS\n", loglvl, int(regs->cs), reinterpret_cast<void *>(regs->ip));
	show_opcodes(regs, loglvl);
}

void show_iret_regs(struct pt_regs *regs, const char *log_lvl)
{
	show_ip(regs, log_lvl);
	printk("%sRSP: %04x:%016lx EFLAGS: %08lx", log_lvl, int(regs->ss), regs->sp, regs->flags);
}

// Entry registers found during the walk, in short form, when they lie
// wholly on this stack (otherwise they are printed with a later stack).
static void show_regs_if_on_stack(struct stack_info *info, struct pt_regs *regs, const char *log_lvl)
{
	if (on_stack(info, regs, sizeof(*regs)))
		__show_regs(regs, SHOW_REGS_SHORT, log_lvl);
}

static void __show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
				 const char *log_lvl)
{
	struct unwind_state state;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;

	printk("%sCall Trace:\n", log_lvl);

	unwind_start(&state, task, regs, stack);
	regs = unwind_get_entry_regs(&state, nullptr);

	// Walk the stacks from the starting point; each names the next.
	for (stack = stack ?: get_stack_pointer(task, regs); stack; stack = stack_info.next_sp) {
		const char *stack_name;

		stack = PTR_ALIGN(stack, sizeof(long));

		if (get_stack_info(stack, task, &stack_info, &visit_mask)) {
			// Perhaps an overflow into a guard page: try the page above.
			stack = reinterpret_cast<unsigned long *>(ALIGN(reinterpret_cast<unsigned long>(stack), PAGE_SIZE));
			if (get_stack_info(stack, task, &stack_info, &visit_mask))
				break;
		}

		stack_name = stack_type_name(stack_info.type);
		if (stack_name)
			printk("%s <%s>\n", log_lvl, stack_name);

		if (regs)
			show_regs_if_on_stack(&stack_info, regs, log_lvl);

		// Every text address on the stack is printed; the ones in the
		// unwinder's frame chain are reliable, the others get "? ".
		for (; stack < stack_info.end; stack++) {
			int reliable = 0;
			unsigned long addr = READ_ONCE(*stack);
			unsigned long *ret_addr_p = unwind_get_return_address_ptr(&state);

			if (!__kernel_text_address(addr))
				continue;

			// Printed already with the registers.
			if (regs && stack == &regs->ip)
				goto next;

			if (stack == ret_addr_p)
				reliable = 1;

			printk_stack_address(addr, reliable, log_lvl);

			if (!reliable)
				continue;
next:
			unwind_next_frame(&state);

			regs = unwind_get_entry_regs(&state, nullptr);
			if (regs)
				show_regs_if_on_stack(&stack_info, regs, log_lvl);
		}

		if (stack_name)
			printk("%s </%s>\n", log_lvl, stack_name);
	}
}

void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack, const char *log_lvl)
{
	__show_trace_log_lvl(task, regs, stack, log_lvl);
}

void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl)
{
	task = task ?: current;

	// Frames below this one are of no interest for the current task.
	if (!sp && task == current)
		sp = get_stack_pointer(current, nullptr);

	__show_trace_log_lvl(task, nullptr, sp, loglvl);
}

void show_stack_regs(struct pt_regs *regs)
{
	__show_trace_log_lvl(current, regs, nullptr, KERN_DEFAULT);
}

unsigned long oops_begin(void)
{
	int cpu;
	unsigned long flags;

	oops_enter();

	local_irq_save(flags);
	cpu = smp_processor_id();
	if (!arch_spin_trylock(&oops_lock)) {
		// A nested oops on the owner goes on without the lock.
		if (cpu != oops_owner)
			arch_spin_lock(&oops_lock);
	}
	oops_nest_count++;
	oops_owner = cpu;
	console_verbose();
	bust_spinlocks(1);
	return flags;
}

void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	if (regs && kexec_should_crash(current))
		crash_kexec(regs);

	bust_spinlocks(0);
	oops_owner = -1;
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	oops_nest_count--;
	if (!oops_nest_count)
		arch_spin_unlock(&oops_lock);
	local_irq_restore(flags);
	oops_exit();

	// The first oops' registers end up last on the screen.
	__show_regs(&oops_first_regs, SHOW_REGS_ALL, KERN_DEFAULT);

	if (!signr)
		return;
	if (in_interrupt())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");

	rewind_stack_and_make_dead(signr);
}

static void __die_header(const char *str, struct pt_regs *regs, long err)
{
	if (!oops_counter)
		oops_first_regs = *regs;

	printk(KERN_DEFAULT "Oops: %s: %04lx [#%d]%s%s%s%s\n", str, err & 0xffff, ++oops_counter, " SMP", "", "",
	       boot_cpu_has(X86_FEATURE_PTI) ? " PTI" : " NOPTI");
}

static int __die_body(const char *str, struct pt_regs *regs, long err)
{
	show_regs_print_info(KERN_DEFAULT);
	__show_regs(regs, user_mode(regs) ? SHOW_REGS_USER : SHOW_REGS_ALL, KERN_DEFAULT);
	if (!user_mode(regs))
		__show_trace_log_lvl(current, regs, nullptr, KERN_DEFAULT);
	print_modules();

	// The task records no trap number yet.
	if (notify_die(DIE_OOPS, str, regs, err, 0, SIGSEGV) == NOTIFY_STOP)
		return 1;

	return 0;
}

int __die(const char *str, struct pt_regs *regs, long err)
{
	__die_header(str, regs, err);
	return __die_body(str, regs, err);
}

void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr)
{
	unsigned long flags = oops_begin();
	int sig = SIGSEGV;

	__die_header(str, regs, err);
	if (__die_body(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

void show_regs(struct pt_regs *regs)
{
	show_regs_print_info(KERN_DEFAULT);
	__show_regs(regs, user_mode(regs) ? SHOW_REGS_USER : SHOW_REGS_ALL, KERN_DEFAULT);

	// For a kernel context, the stack at the time of the fault.
	if (!user_mode(regs))
		__show_trace_log_lvl(current, regs, nullptr, KERN_DEFAULT);
}

// Panic notifier: the kernel runs where it was linked.
static int dump_kernel_offset(struct notifier_block *self, unsigned long v, void *p)
{
	pr_emerg("Kernel Offset: disabled\n");
	return 0;
}

struct notifier_block kernel_offset_notifier = {
	.notifier_call = dump_kernel_offset,
	.next = nullptr,
	.priority = 0,
};
