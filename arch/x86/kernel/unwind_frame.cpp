// The frame-pointer stack unwinder. Every function pushes RBP and points
// RBP at it, so the stack holds a chain of (saved RBP, return address)
// headers; entry code stores its register frame's address with bit 0 set
// in RBP, so the chain crosses into interrupted contexts.
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/unwind.h>
#include <vorex/extable.h>
#include <vorex/printk.h>
#include <vorex/rethook.h>
#include <vorex/sched.h>

static constexpr size_t FRAME_HEADER_SIZE = 2 * sizeof(long);

extern "C" char __entry_text_start[], __entry_text_end[];

unsigned long unwind_get_return_address(struct unwind_state *state)
{
	if (unwind_done(state))
		return 0;
	return __kernel_text_address(state->ip) ? state->ip : 0;
}

unsigned long *unwind_get_return_address_ptr(struct unwind_state *state)
{
	if (unwind_done(state))
		return nullptr;
	if (state->regs)
		return &state->regs->ip;
	if (state->bp)
		return state->bp + 1;
	return nullptr;
}

// The diagnostic dump of the stacks walked, once per boot.
static void unwind_dump(struct unwind_state *state)
{
	static bool dumped_before;
	bool prev_zero, zero = false;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;

	if (dumped_before)
		return;
	dumped_before = true;

	printk_deferred("unwind stack type:%d next_sp:%p mask:0x%lx graph_idx:%d\n", state->stack_info.type,
			state->stack_info.next_sp, state->stack_mask, state->graph_idx);

	for (unsigned long *sp = PTR_ALIGN(state->orig_sp, sizeof(long)); sp;
	     sp = PTR_ALIGN(stack_info.next_sp, sizeof(long))) {
		if (get_stack_info(sp, state->task, &stack_info, &visit_mask))
			break;

		for (; sp < stack_info.end; sp++) {
			unsigned long word = READ_ONCE(*sp);

			prev_zero = zero;
			zero = word == 0;
			if (zero) {
				if (!prev_zero)
					printk_deferred("%p: %0*x ...\n", sp, int(2 * sizeof(long)), 0);
				continue;
			}
			printk_deferred("%p: %0*lx (%pB)\n", sp, int(2 * sizeof(long)), word,
					reinterpret_cast<void *>(word));
		}
	}
}

static bool in_entry_code(unsigned long ip)
{
	char *addr = reinterpret_cast<char *>(ip);
	return addr >= __entry_text_start && addr < __entry_text_end;
}

// L: the last frame position of a task, 16 bytes below its user register
// frame.
static inline unsigned long *last_frame(struct unwind_state *state)
{
	return reinterpret_cast<unsigned long *>(task_pt_regs(state->task)) - 2;
}

static bool is_last_frame(struct unwind_state *state)
{
	return state->bp == last_frame(state);
}

// Entry code that realigned the stack leaves the last frame one or three
// words lower, with a duplicated return address.
static bool is_last_aligned_frame(struct unwind_state *state)
{
	unsigned long *last_bp = last_frame(state);

	if (state->bp == last_bp - 1 && last_bp[0] == last_bp[1])
		return true;
	if (state->bp == last_bp - 3 && last_bp[-3] == last_bp[-1] && last_bp[-2] == last_bp[1])
		return true;
	return false;
}

static bool is_last_task_frame(struct unwind_state *state)
{
	return is_last_frame(state) || is_last_aligned_frame(state);
}

// An encoded frame pointer (bit 0 set) points at a register frame.
static struct pt_regs *decode_frame_pointer(unsigned long *bp)
{
	unsigned long regs = reinterpret_cast<unsigned long>(bp);

	if (!(regs & 0x1))
		return nullptr;
	return reinterpret_cast<struct pt_regs *>(regs & ~0x1UL);
}

static unsigned long unwind_recover_ret_addr(struct unwind_state *state, unsigned long addr, unsigned long *addr_p)
{
	if (is_rethook_trampoline(addr))
		return rethook_find_ret_addr(state->task, reinterpret_cast<unsigned long>(addr_p), &state->kr_cur);
	return addr;
}

// Move onto the frame at next_bp, following the stacks upwards.
static bool update_stack_state(struct unwind_state *state, unsigned long *next_bp)
{
	struct stack_info *info = &state->stack_info;
	enum stack_type prev_type = info->type;
	struct pt_regs *regs;
	unsigned long *frame, *prev_frame_end;
	size_t len;

	if (state->regs)
		prev_frame_end = reinterpret_cast<unsigned long *>(state->regs + 1);
	else
		prev_frame_end = state->bp + FRAME_HEADER_SIZE / sizeof(long);

	regs = decode_frame_pointer(next_bp);
	if (regs) {
		frame = reinterpret_cast<unsigned long *>(regs);
		len = sizeof(*regs);
		state->got_irq = true;
	} else {
		frame = next_bp;
		len = FRAME_HEADER_SIZE;
	}

	// The frame may be on the stack the current one interrupted.
	while (!on_stack(info, frame, len))
		if (get_stack_info(info->next_sp, state->task, info, &state->stack_mask))
			return false;

	// On one stack the walk only moves upwards.
	if (state->orig_sp && state->stack_info.type == prev_type && frame < prev_frame_end)
		return false;

	if (regs) {
		state->regs = regs;
		state->bp = nullptr;
	} else {
		state->bp = next_bp;
		state->regs = nullptr;
	}

	if (state->regs && user_mode(state->regs)) {
		state->ip = 0;
	} else {
		unsigned long *addr_p = unwind_get_return_address_ptr(state);
		unsigned long addr = READ_ONCE(*addr_p);
		state->ip = unwind_recover_ret_addr(state, addr, addr_p);
	}

	if (!state->orig_sp)
		state->orig_sp = frame;

	return true;
}

bool unwind_next_frame(struct unwind_state *state)
{
	struct pt_regs *regs;
	unsigned long *next_bp;

	if (unwind_done(state))
		return false;

	if (state->regs && user_mode(state->regs))
		goto the_end;

	if (is_last_task_frame(state)) {
		regs = task_pt_regs(state->task);
		// Kernel threads have no user register frame.
		if (!user_mode(regs))
			goto the_end;

		state->regs = regs;
		state->bp = nullptr;
		state->ip = 0;
		return true;
	}

	if (state->next_bp) {
		next_bp = state->next_bp;
		state->next_bp = nullptr;
	} else if (state->regs) {
		next_bp = reinterpret_cast<unsigned long *>(state->regs->bp);
	} else {
		next_bp = reinterpret_cast<unsigned long *>(READ_ONCE(*state->bp));
	}

	if (!update_stack_state(state, next_bp))
		goto bad_address;

	return true;

bad_address:
	state->error = true;

	// Another task may be running and changing its stack: no warning.
	if (state->task != current)
		goto the_end;

	// Interrupted in entry code, or before the first frame was set up.
	if (state->got_irq && in_entry_code(state->ip))
		goto the_end;
	if (state->regs && state->regs->sp >= reinterpret_cast<unsigned long>(last_frame(state) - 1) &&
	    state->regs->sp < reinterpret_cast<unsigned long>(task_pt_regs(state->task)))
		goto the_end;

	if (state->regs) {
		static bool warned;
		if (!warned) {
			warned = true;
			printk_deferred(KERN_WARNING
					"WARNING: kernel stack regs at %p in %s:%d has bad 'bp' value %p\n",
					state->regs, state->task->comm, state->task->pid, next_bp);
			unwind_dump(state);
		}
	} else {
		static bool warned;
		if (!warned) {
			warned = true;
			printk_deferred(KERN_WARNING
					"WARNING: kernel stack frame pointer at %p in %s:%d has bad value %p\n",
					state->bp, state->task->comm, state->task->pid, next_bp);
			unwind_dump(state);
		}
	}
the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;
}

static inline unsigned long *get_frame_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return reinterpret_cast<unsigned long *>(regs->bp);
	if (task == current)
		return static_cast<unsigned long *>(__builtin_frame_address(0));
	return task_switch_frame_bp(task);
}

void __unwind_start(struct unwind_state *state, struct task_struct *task, struct pt_regs *regs,
		    unsigned long *first_frame)
{
	unsigned long *bp;

	*state = {};
	state->task = task;
	state->got_irq = regs;

	// Nothing to walk below user-mode registers.
	if (regs && user_mode(regs)) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}

	bp = get_frame_pointer(task, regs);

	// A crash at ip 0 is a call through a null pointer: sp points at the
	// return address of an incomplete frame. Pretend it is complete and
	// keep the real frame pointer for the next step.
	if (regs && regs->ip == 0 && reinterpret_cast<unsigned long *>(regs->sp) >= first_frame) {
		state->next_bp = bp;
		bp = reinterpret_cast<unsigned long *>(regs->sp) - 1;
	}

	get_stack_info(bp, state->task, &state->stack_info, &state->stack_mask);
	update_stack_state(state, bp);

	// Skip ahead to the first frame the caller asked for.
	while (!unwind_done(state) && (!on_stack(&state->stack_info, first_frame, sizeof(long)) ||
				       (state->next_bp == nullptr && state->bp < first_frame)))
		unwind_next_frame(state);
}
