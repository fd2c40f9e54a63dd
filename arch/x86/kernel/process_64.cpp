// Per-thread processor state: the register dump of oops and warning reports.
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <vorex/kdebug.h>
#include <vorex/printk.h>

// Debug registers in their reset state are not worth printing.
static constexpr unsigned long DR6_RESERVED = 0xffff0ff0;
static constexpr unsigned long DR7_FIXED_1 = 0x400;
static constexpr unsigned long CR4_PKE = 1UL << 22;

#define get_debugreg(var, n) asm volatile("mov %%db" #n ", %0" : "=r"(var))

// Reads a segment selector register.
#define savesegment(seg, value) asm volatile("movl %%" #seg ", %0" : "=r"(value))

void __show_regs(struct pt_regs *regs, enum show_regs_mode mode, const char *log_lvl)
{
	unsigned long cr0, cr2, cr3, cr4, fs, gs, shadowgs;
	unsigned long d0, d1, d2, d3, d6, d7;
	unsigned int fsindex, gsindex, ds, es;

	show_iret_regs(regs, log_lvl);

	if (regs->orig_ax != -1UL)
		pr_cont(" ORIG_RAX: %016lx\n", regs->orig_ax);
	else
		pr_cont("\n");

	printk("%sRAX: %016lx RBX: %016lx RCX: %016lx\n", log_lvl, regs->ax, regs->bx, regs->cx);
	printk("%sRDX: %016lx RSI: %016lx RDI: %016lx\n", log_lvl, regs->dx, regs->si, regs->di);
	printk("%sRBP: %016lx R08: %016lx R09: %016lx\n", log_lvl, regs->bp, regs->r8, regs->r9);
	printk("%sR10: %016lx R11: %016lx R12: %016lx\n", log_lvl, regs->r10, regs->r11, regs->r12);
	printk("%sR13: %016lx R14: %016lx R15: %016lx\n", log_lvl, regs->r13, regs->r14, regs->r15);

	if (mode == SHOW_REGS_SHORT)
		return;

	if (mode == SHOW_REGS_USER) {
		fs = native_read_msr(MSR_FS_BASE);
		shadowgs = native_read_msr(MSR_KERNEL_GS_BASE);
		printk("%sFS:  %016lx GS:  %016lx\n", log_lvl, fs, shadowgs);
		return;
	}

	savesegment(ds, ds);
	savesegment(es, es);
	savesegment(fs, fsindex);
	savesegment(gs, gsindex);

	fs = native_read_msr(MSR_FS_BASE);
	gs = native_read_msr(MSR_GS_BASE);
	shadowgs = native_read_msr(MSR_KERNEL_GS_BASE);

	cr0 = native_read_cr0();
	cr2 = native_read_cr2();
	cr3 = __native_read_cr3();
	cr4 = native_read_cr4();

	printk("%sFS:  %016lx(%04x) GS:%016lx(%04x) knlGS:%016lx\n", log_lvl, fs, fsindex, gs, gsindex, shadowgs);
	printk("%sCS:  %04x DS: %04x ES: %04x CR0: %016lx\n", log_lvl, unsigned(regs->cs), ds, es, cr0);
	printk("%sCR2: %016lx CR3: %016lx CR4: %016lx\n", log_lvl, cr2, cr3, cr4);

	get_debugreg(d0, 0);
	get_debugreg(d1, 1);
	get_debugreg(d2, 2);
	get_debugreg(d3, 3);
	get_debugreg(d6, 6);
	get_debugreg(d7, 7);

	if (!(d0 == 0 && d1 == 0 && d2 == 0 && d3 == 0 && d6 == DR6_RESERVED && d7 == DR7_FIXED_1)) {
		printk("%sDR0: %016lx DR1: %016lx DR2: %016lx\n", log_lvl, d0, d1, d2);
		printk("%sDR3: %016lx DR6: %016lx DR7: %016lx\n", log_lvl, d3, d6, d7);
	}

	// Protection keys are not supported: PKRU reads as 0.
	if (cr4 & CR4_PKE)
		printk("%sPKRU: %08x\n", log_lvl, 0);
}

// After an oops the stack may be corrupt: restart at the top of the task
// stack, below one register frame, with no frame chain, and end the task.
void rewind_stack_and_make_dead(int signr)
{
	unsigned long sp = reinterpret_cast<unsigned long>(task_pt_regs(current)) & ~15UL;

	asm volatile("xorl %%ebp, %%ebp\n\t"
		     "movq %0, %%rsp\n\t"
		     "call make_task_dead\n\t"
		     "ud2"
		     : : "r"(sp), "D"(signr) : "memory");
	__builtin_unreachable();
}
