/* Kernel probes as the trap handlers call them. */
#pragma once

struct pt_regs;

/* A probe is being handled on this CPU. */
bool kprobe_running(void);
/* Non-zero when the breakpoint belongs to a probe. */
int kprobe_int3_handler(struct pt_regs *regs);
/* Non-zero when a fault in a probe's single-stepped copy was handled. */
int kprobe_fault_handler(struct pt_regs *regs, int trapnr);
