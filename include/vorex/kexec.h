/* Crash kernels. */
#pragma once

struct pt_regs;
struct task_struct;

/* Start the crash kernel; returns only when none is loaded. */
void __crash_kexec(struct pt_regs *regs);
void crash_kexec(struct pt_regs *regs);
bool kexec_should_crash(struct task_struct *p);
bool kexec_crash_loaded(void);
