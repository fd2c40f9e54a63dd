/* The x86-64 stacks a trace walks, and how to tell which one a pointer is on. */
#pragma once

#include <asm/page_types.h>
#include <asm/ptrace.h>
#include <vorex/compiler.h>
#include <vorex/sched.h>

enum stack_type {
	STACK_TYPE_UNKNOWN = 0,
	STACK_TYPE_TASK = 1,
	STACK_TYPE_IRQ = 2,
	STACK_TYPE_SOFTIRQ = 3,
	STACK_TYPE_ENTRY = 4,
	STACK_TYPE_EXCEPTION = 5,
	STACK_TYPE_EXCEPTION_LAST = STACK_TYPE_EXCEPTION + 5,
};

struct stack_info {
	enum stack_type type;
	unsigned long *begin, *end; /* end exclusive */
	unsigned long *next_sp;     /* where the interrupted stack continues */
};

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info);
bool in_entry_stack(unsigned long *stack, struct stack_info *info);
int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info,
		   unsigned long *visit_mask);
bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info);
const char *stack_type_name(enum stack_type type);

static inline bool on_stack(const struct stack_info *info, const void *addr, size_t len)
{
	void *begin = info->begin;
	void *end = info->end;

	return info->type != STACK_TYPE_UNKNOWN && addr >= begin && addr < end &&
	       static_cast<const char *>(addr) + len > addr && static_cast<const char *>(addr) + len <= end;
}

static inline unsigned long *task_stack_page(const struct task_struct *task)
{
	return static_cast<unsigned long *>(task->stack);
}

/* The user register frame at the top of a task's kernel stack. */
static inline struct pt_regs *task_pt_regs(const struct task_struct *task)
{
	unsigned long top = reinterpret_cast<unsigned long>(task->stack) + THREAD_SIZE - TOP_OF_KERNEL_STACK_PADDING;
	return reinterpret_cast<struct pt_regs *>(top) - 1;
}

/* Where a walk of task (or of regs) starts: regs' sp, this frame for the
 * current task, else none (no switch frames exist before the scheduler). */
static __always_inline unsigned long *get_stack_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return reinterpret_cast<unsigned long *>(regs->sp);
	if (task == current)
		return static_cast<unsigned long *>(__builtin_frame_address(0));
	return nullptr;
}

/* The frame pointer saved in an inactive task's switch frame. */
unsigned long *task_switch_frame_bp(struct task_struct *task);

void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack, const char *log_lvl);
void show_opcodes(struct pt_regs *regs, const char *loglvl);
void show_ip(struct pt_regs *regs, const char *loglvl);
void show_iret_regs(struct pt_regs *regs, const char *log_lvl);
extern "C" void show_stack_regs(struct pt_regs *regs);

enum show_regs_mode {
	SHOW_REGS_SHORT = 0,
	SHOW_REGS_USER = 1,
	SHOW_REGS_ALL = 2,
};

void __show_regs(struct pt_regs *regs, enum show_regs_mode mode, const char *log_lvl);
