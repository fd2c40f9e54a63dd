/* Moving an entry frame to the task stack, and the bad-IRET rebuild. */
#include <asm/ptrace.h>
#include <asm/tss.h>
#include <vorex/bug.h>
#include <vorex/percpu.h>
#include <vorex/string.h>

/*
 * The frame of an entry from user mode goes to the top of the task stack,
 * where the handler runs; it may be there already.
 */
extern "C" __visible struct pt_regs *sync_regs(struct pt_regs *eregs)
{
	struct pt_regs *regs = reinterpret_cast<struct pt_regs *>(this_cpu_read(cpu_current_top_of_stack)) - 1;

	if (regs != eregs)
		*regs = *eregs;
	return regs;
}

/*
 * The IRET to user mode faulted. Build, on the entry stack, the frame of a
 * user-mode exception right after that IRET: the general registers of the
 * faulting frame with the five words the IRET was returning through.
 */
extern "C" __visible struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs)
{
	struct pt_regs tmp;
	struct pt_regs *new_stack =
		reinterpret_cast<struct pt_regs *>(this_cpu_ptr(&cpu_tss_rw)->x86_tss.sp0) - 1;

	memcpy(&tmp.ip, reinterpret_cast<void *>(bad_regs->sp), 5 * sizeof(unsigned long));
	memcpy(&tmp, bad_regs, offsetof(struct pt_regs, ip));
	memcpy(new_stack, &tmp, sizeof(tmp));

	BUG_ON(!user_mode(new_stack));
	return new_stack;
}
