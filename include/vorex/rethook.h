/* Return hooks: a hooked function returns through a trampoline. */
#pragma once

struct task_struct;

bool is_rethook_trampoline(unsigned long addr);
/* The address the trampoline replaced at frame, advancing *cur. */
unsigned long rethook_find_ret_addr(struct task_struct *tsk, unsigned long frame, void **cur);
