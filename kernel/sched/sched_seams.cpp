// Seams: what the rest of the kernel asks of the scheduler before it exists.
// The initial task is the only task and `current`; the preemption word is
// the boot CPU's per-CPU copy; no clock exists, so every time stamp is 0.
#include <vorex/preempt.h>
#include <vorex/sched.h>
#include <vorex/sched/clock.h>

#include <asm/head64.h>

struct task_struct init_task = {
	.flags = 0,
	.stack = init_stack,
	.pid = 0,
	.tgid = 0,
	.comm = "swapper/0",
};

DEFINE_PER_CPU(int, __preempt_count);

u64 sched_clock(void) { return 0; }
u64 local_clock(void) { return 0; }
u64 running_clock(void) { return 0; }
