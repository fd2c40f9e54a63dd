// The per-CPU interrupt stacks: a 16 KiB backing store in the per-CPU area,
// mapped a second time into vmalloc space, where guard pages surround it.
#include <asm/cpu_entry_area.h>
#include <asm/irq.h>
#include <asm/page.h>
#include <vorex/errno.h>
#include <vorex/mm.h>
#include <vorex/percpu.h>
#include <vorex/vmalloc.h>

struct irq_stack {
	char stack[IRQ_STACK_SIZE];
} __aligned(IRQ_STACK_SIZE);

DEFINE_PER_CPU_PAGE_ALIGNED(struct irq_stack, irq_stack_backing_store);
DEFINE_PER_CPU(void *, hardirq_stack_ptr);
DEFINE_PER_CPU(bool, hardirq_stack_inuse);

static int map_irq_stack(unsigned int cpu)
{
	char *stack = reinterpret_cast<char *>(per_cpu_ptr(&irq_stack_backing_store, cpu));
	struct page *pages[IRQ_STACK_SIZE / PAGE_SIZE];
	void *va;

	for (unsigned int i = 0; i < IRQ_STACK_SIZE / PAGE_SIZE; i++) {
		phys_addr_t pa = per_cpu_ptr_to_phys(stack + (i << PAGE_SHIFT));

		pages[i] = pfn_to_page(pa >> PAGE_SHIFT);
	}

	va = vmap(pages, IRQ_STACK_SIZE / PAGE_SIZE, VM_VMAP, PAGE_KERNEL);
	if (!va)
		return -ENOMEM;

	// The top slot receives the interrupted stack pointer.
	per_cpu(hardirq_stack_ptr, cpu) = static_cast<char *>(va) + IRQ_STACK_SIZE - 8;
	return 0;
}

int irq_init_percpu_irqstack(unsigned int cpu)
{
	if (per_cpu(hardirq_stack_ptr, cpu))
		return 0;
	return map_irq_stack(cpu);
}
