// Which x86-64 stack a pointer lies on: the task stack, an exception stack,
// the interrupt stack or the entry stack.
#include <asm/cpu_entry_area.h>
#include <asm/stacktrace.h>
#include <vorex/errno.h>
#include <vorex/printk.h>
#include <vorex/smp.h>

static const char *const exception_stack_names[N_EXCEPTION_STACKS] = {
	"#DF", "NMI", "#DB", "#MC", "#VC", "#VC2",
};

const char *stack_type_name(enum stack_type type)
{
	if (type == STACK_TYPE_TASK)
		return "TASK";
	if (type == STACK_TYPE_IRQ)
		return "IRQ";
	if (type == STACK_TYPE_SOFTIRQ)
		return "SOFTIRQ";
	if (type == STACK_TYPE_ENTRY)
		return "ENTRY_TRAMPOLINE";
	if (type >= STACK_TYPE_EXCEPTION && type <= STACK_TYPE_EXCEPTION_LAST)
		return exception_stack_names[type - STACK_TYPE_EXCEPTION];
	return nullptr;
}

// Page descriptors of the exception-stack area; a guard page has size 0.
struct estack_pages {
	u32 offs;
	u16 size;
	u16 type;
};

#define ESTACK_GUARD { 0, 0, 0 }
#define ESTACK_PAGE(offs, type) { offs, EXCEPTION_STKSZ, type }

static constexpr struct estack_pages estack_pages[] = {
	ESTACK_GUARD,
	ESTACK_PAGE(0x1000, STACK_TYPE_EXCEPTION + 0), ESTACK_PAGE(0x1000, STACK_TYPE_EXCEPTION + 0), // #DF
	ESTACK_GUARD,
	ESTACK_PAGE(0x4000, STACK_TYPE_EXCEPTION + 1), ESTACK_PAGE(0x4000, STACK_TYPE_EXCEPTION + 1), // NMI
	ESTACK_GUARD,
	ESTACK_PAGE(0x7000, STACK_TYPE_EXCEPTION + 2), ESTACK_PAGE(0x7000, STACK_TYPE_EXCEPTION + 2), // #DB
	ESTACK_GUARD,
	ESTACK_PAGE(0xa000, STACK_TYPE_EXCEPTION + 3), ESTACK_PAGE(0xa000, STACK_TYPE_EXCEPTION + 3), // #MC
	ESTACK_GUARD,
	ESTACK_PAGE(0xd000, STACK_TYPE_EXCEPTION + 4), ESTACK_PAGE(0xd000, STACK_TYPE_EXCEPTION + 4), // #VC
	ESTACK_GUARD,
	ESTACK_PAGE(0x10000, STACK_TYPE_EXCEPTION + 5), ESTACK_PAGE(0x10000, STACK_TYPE_EXCEPTION + 5), // #VC2
	ESTACK_GUARD,
};
static_assert(sizeof(estack_pages) / sizeof(estack_pages[0]) == sizeof(struct cea_exception_stacks) / PAGE_SIZE);
static_assert(offsetof(struct cea_exception_stacks, NMI_stack) == 0x4000);
static_assert(offsetof(struct cea_exception_stacks, VC2_stack) == 0x10000);

static bool in_exception_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long begin, end, stk = reinterpret_cast<unsigned long>(stack);

	begin = reinterpret_cast<unsigned long>(this_cpu_read(cea_exception_stacks));
	// A trace taken before the area is set up.
	if (!begin)
		return false;

	end = begin + sizeof(struct cea_exception_stacks);
	if (stk < begin || stk >= end)
		return false;

	const struct estack_pages *ep = &estack_pages[(stk - begin) >> PAGE_SHIFT];
	if (!ep->size)
		return false;

	begin += ep->offs;
	end = begin + ep->size;
	// The entry's register frame sits at the top of the stack.
	struct pt_regs *regs = reinterpret_cast<struct pt_regs *>(end) - 1;

	info->type = static_cast<enum stack_type>(ep->type);
	info->begin = reinterpret_cast<unsigned long *>(begin);
	info->end = reinterpret_cast<unsigned long *>(end);
	info->next_sp = reinterpret_cast<unsigned long *>(regs->sp);
	return true;
}

static bool in_irq_stack(unsigned long *stack, struct stack_info *info)
{
	unsigned long *top = static_cast<unsigned long *>(this_cpu_read(hardirq_stack_ptr));
	if (!top)
		return false;

	// The stack ends 8 bytes above the top slot.
	unsigned long *end = top + 1;
	unsigned long *begin = end - IRQ_STACK_SIZE / sizeof(long);

	if (stack < begin || stack >= end)
		return false;

	info->type = STACK_TYPE_IRQ;
	info->begin = begin;
	info->end = end;
	// The top slot holds the interrupted stack pointer.
	info->next_sp = reinterpret_cast<unsigned long *>(*top);
	return true;
}

bool in_task_stack(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	unsigned long *begin = task_stack_page(task);
	unsigned long *end = task_stack_page(task) + THREAD_SIZE / sizeof(long);

	if (!begin || stack < begin || stack >= end)
		return false;

	info->type = STACK_TYPE_TASK;
	info->begin = begin;
	info->end = end;
	info->next_sp = nullptr;
	return true;
}

bool in_entry_stack(unsigned long *stack, struct stack_info *info)
{
	struct entry_stack *ss = cpu_entry_stack(smp_processor_id());
	if (!ss)
		return false;

	void *begin = ss;
	void *end = ss + 1;
	if (static_cast<void *>(stack) < begin || static_cast<void *>(stack) >= end)
		return false;

	info->type = STACK_TYPE_ENTRY;
	info->begin = static_cast<unsigned long *>(begin);
	info->end = static_cast<unsigned long *>(end);
	info->next_sp = nullptr;
	return true;
}

bool get_stack_info_noinstr(unsigned long *stack, struct task_struct *task, struct stack_info *info)
{
	if (in_task_stack(stack, task, info))
		return true;

	// The other stacks belong to the CPU, not the task.
	if (task != current)
		return false;

	if (in_exception_stack(stack, info))
		return true;
	if (in_irq_stack(stack, info))
		return true;
	if (in_entry_stack(stack, info))
		return true;
	return false;
}

int get_stack_info(unsigned long *stack, struct task_struct *task, struct stack_info *info, unsigned long *visit_mask)
{
	task = task ?: current;

	if (!stack)
		goto unknown;

	if (!get_stack_info_noinstr(stack, task, info))
		goto unknown;

	// A stack met a second time means the chain loops: stop there.
	if (visit_mask) {
		if (*visit_mask & (1UL << info->type)) {
			static bool warned;
			if (task == current && !warned) {
				warned = true;
				printk_deferred(KERN_WARNING "WARNING: stack recursion on stack type %d\n", info->type);
			}
			goto unknown;
		}
		*visit_mask |= 1UL << info->type;
	}
	return 0;

unknown:
	info->type = STACK_TYPE_UNKNOWN;
	return -EINVAL;
}
