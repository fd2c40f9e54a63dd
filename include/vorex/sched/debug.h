/* Register and stack dumps for reports. */
#pragma once

#include <vorex/compiler.h>

struct pt_regs;
struct task_struct;

extern "C" void show_regs(struct pt_regs *regs);
void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl);

/* The identification header and the current stack. */
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);
__printf(1, 2) void dump_stack_set_arch_desc(const char *fmt, ...);
