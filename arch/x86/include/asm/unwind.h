/* The frame-pointer stack unwinder. */
#pragma once

#include <asm/stacktrace.h>
#include <vorex/compiler.h>

struct unwind_state {
	struct stack_info stack_info;
	unsigned long stack_mask; /* stack types already visited */
	struct task_struct *task;
	int graph_idx;
	void *kr_cur; /* return-hook recovery cursor */
	bool error;
	bool got_irq;
	unsigned long *bp;      /* current frame header, null on a register frame */
	unsigned long *orig_sp; /* first frame reached */
	unsigned long ip;
	unsigned long *next_bp; /* frame pointer to use for the next step */
	struct pt_regs *regs;
};

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame);
bool unwind_next_frame(struct unwind_state *state);
unsigned long unwind_get_return_address(struct unwind_state *state);
unsigned long *unwind_get_return_address_ptr(struct unwind_state *state);

static inline bool unwind_done(struct unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_UNKNOWN;
}

static inline bool unwind_error(struct unwind_state *state)
{
	return state->error;
}

static __always_inline void unwind_start(struct unwind_state *state, struct task_struct *task,
					 struct pt_regs *regs, unsigned long *first_frame)
{
	first_frame = first_frame ?: get_stack_pointer(task, regs);
	__unwind_start(state, task, regs, first_frame);
}

/* The register frame the unwinder stands on, if any. */
static inline struct pt_regs *unwind_get_entry_regs(struct unwind_state *state, bool *partial)
{
	if (unwind_done(state))
		return nullptr;
	if (partial)
		*partial = false;
	return state->regs;
}
