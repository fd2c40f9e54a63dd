// In-kernel cases of the descriptor tables and the entry paths: the loaded
// TR, GDT and IDT and their read-only views, the interrupt-stack table and
// its guard pages, the per-CPU segment, CR0/CR4 pinning, and NMIs taken
// through the paranoid entry with either GS base live.
#include <asm/apic.h>
#include <asm/cpu_entry_area.h>
#include <asm/cpu_init.h>
#include <asm/desc.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/tss.h>
#include <vorex/cpumask.h>
#include <vorex/percpu.h>
#include <vorex/printk.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>

#include "ktest.h"

DECLARE_PER_CPU_READ_MOSTLY(unsigned long, this_cpu_off);

KTEST(entry, task_register_holds_the_entry_area_tss)
{
	unsigned long tr;
	asm volatile("str %0" : "=r"(tr));
	KT_EXPECT_EQ(tr, GDT_ENTRY_TSS * 8);

	const struct ldttss_desc *d = reinterpret_cast<const struct ldttss_desc *>(&get_cpu_gdt_rw(0)[GDT_ENTRY_TSS]);
	unsigned long base = d->base0 | (unsigned long)d->base1 << 16 | (unsigned long)d->base2 << 24 |
			     (unsigned long)d->base3 << 32;
	KT_EXPECT_EQ(base, (unsigned long)&get_cpu_entry_area(0)->tss.x86_tss);
	KT_EXPECT_EQ(d->limit0 | (unsigned)d->limit1 << 16, 0x4087u);
	KT_EXPECT_EQ(d->type, 0xbu);	// busy once loaded
	KT_EXPECT_EQ(this_cpu_ptr(&cpu_tss_rw)->x86_tss.io_bitmap_base, 0x4088);
	// sp0 is the top of this CPU's entry stack.
	KT_EXPECT_EQ(this_cpu_ptr(&cpu_tss_rw)->x86_tss.sp0, (unsigned long)(cpu_entry_stack(0) + 1));
}

KTEST(entry, gdt_and_idt_run_on_read_only_views)
{
	struct desc_ptr gdt, idt;
	asm volatile("sgdt %0" : "=m"(gdt));
	asm volatile("sidt %0" : "=m"(idt));

	KT_EXPECT_EQ(gdt.address, (unsigned long)get_cpu_gdt_ro(0));
	KT_EXPECT_EQ(gdt.size, 0x7f);
	KT_EXPECT_EQ(idt.address, CPU_ENTRY_AREA_RO_IDT);
	KT_EXPECT_EQ(idt.size, 0xfff);

	// Both views show the writable tables and refuse writes.
	u64 word = 0;
	KT_EXPECT_EQ(copy_from_kernel_nofault(&word, (char *)gdt.address + 8 * GDT_ENTRY_KERNEL_CS, 8), 0);
	KT_EXPECT_EQ(word, GDT_KERNEL_CS_DESC);
	KT_EXPECT(copy_to_kernel_nofault((void *)gdt.address, &word, 8) != 0);
	KT_EXPECT(copy_to_kernel_nofault((void *)idt.address, &word, 8) != 0);
	KT_EXPECT_EQ(memcmp((void *)idt.address, idt_table, sizeof(idt_table)), 0);
}

KTEST(entry, idt_gates_by_vector)
{
	const gate_desc *idt = reinterpret_cast<const gate_desc *>(CPU_ENTRY_AREA_RO_IDT);
	static const struct {
		unsigned int vector;
		const void *addr;
		unsigned int ist, dpl;
	} gates[] = {
		{ X86_TRAP_DE, (void *)asm_exc_divide_error, 0, 0 },
		{ X86_TRAP_DB, (void *)asm_exc_debug, 3, 0 },
		{ X86_TRAP_NMI, (void *)asm_exc_nmi, 2, 0 },
		{ X86_TRAP_BP, (void *)asm_exc_int3, 0, 3 },
		{ X86_TRAP_OF, (void *)asm_exc_overflow, 0, 3 },
		{ X86_TRAP_DF, (void *)asm_exc_double_fault, 1, 0 },
		{ X86_TRAP_PF, (void *)asm_exc_page_fault, 0, 0 },
		{ X86_TRAP_MC, (void *)asm_exc_machine_check, 4, 0 },
		{ X86_TRAP_VE, (void *)asm_exc_virtualization_exception, 0, 0 },
		{ 0x20, irq_entries_start, 0, 0 },
		{ 0x80, irq_entries_start + 8 * (0x80 - 0x20), 0, 0 },
		{ 0xea, irq_entries_start + 8 * (0xea - 0x20), 0, 0 },
		{ 0xeb, spurious_entries_start, 0, 0 },
		{ LOCAL_TIMER_VECTOR, (void *)asm_sysvec_apic_timer_interrupt, 0, 0 },
		{ 0xef, spurious_entries_start + 8 * (0xef - 0xeb), 0, 0 },
		{ IRQ_WORK_VECTOR, (void *)asm_sysvec_irq_work, 0, 0 },
		{ SPURIOUS_APIC_VECTOR, (void *)asm_sysvec_spurious_apic_interrupt, 0, 0 },
	};
	for (const auto &g : gates) {
		const gate_desc *d = &idt[g.vector];
		printk(KERN_DEBUG "entry: gate 0x%02x\n", g.vector);
		KT_EXPECT_EQ(gate_offset(d), (unsigned long)g.addr);
		KT_EXPECT_EQ(d->segment, __KERNEL_CS);
		KT_EXPECT_EQ(d->bits.type, GATE_INTERRUPT);
		KT_EXPECT_EQ(d->bits.p, 1);
		KT_EXPECT_EQ(d->bits.ist, g.ist);
		KT_EXPECT_EQ(d->bits.dpl, g.dpl);
	}
	// Vectors 21-31 have no gate.
	for (unsigned int v = 21; v < 32; v++)
		KT_EXPECT_EQ(idt[v].bits.p, 0);
	// Each slot pushes its vector as a sign-extended byte.
	KT_EXPECT_EQ((u8)irq_entries_start[8 * (0x41 - 0x20)], 0x6a);
	KT_EXPECT_EQ((u8)irq_entries_start[8 * (0x41 - 0x20) + 1], 0x41);
}

KTEST(entry, ist_slots_point_above_guarded_stacks)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	struct cea_exception_stacks *es = &get_cpu_entry_area(0)->estacks;
	static const struct {
		int slot;
		char *stack;
		char *guard;
	} tops[] = {
		{ IST_INDEX_DF, es->DF_stack, es->DF_stack_guard },
		{ IST_INDEX_NMI, es->NMI_stack, es->NMI_stack_guard },
		{ IST_INDEX_DB, es->DB_stack, es->DB_stack_guard },
		{ IST_INDEX_MCE, es->MCE_stack, es->MCE_stack_guard },
	};
	KT_EXPECT(this_cpu_read(cea_exception_stacks) == es);
	for (const auto &t : tops) {
		char c;
		KT_EXPECT_EQ(tss->x86_tss.ist[t.slot], (unsigned long)t.stack + EXCEPTION_STKSZ);
		KT_EXPECT_EQ(copy_from_kernel_nofault(&c, t.stack, 1), 0);
		KT_EXPECT_EQ(copy_from_kernel_nofault(&c, t.stack + EXCEPTION_STKSZ - 1, 1), 0);
		KT_EXPECT(copy_from_kernel_nofault(&c, t.guard + PAGE_SIZE - 1, 1) != 0);
	}
	KT_EXPECT_EQ(tss->x86_tss.ist[IST_INDEX_VC], 0UL);
	char c;
	KT_EXPECT(copy_from_kernel_nofault(&c, es->IST_top_guard, 1) != 0);
}

KTEST(entry, per_cpu_segment_limit_is_the_cpu_number)
{
	unsigned int limit = ~0u;
	asm volatile("lsl %1, %0" : "=r"(limit) : "r"((unsigned int)__CPUNODE_SEG));
	KT_EXPECT_EQ(limit & CPUNODE_CPU_MASK, 0u);
	KT_EXPECT_EQ(limit >> VDSO_CPUNODE_BITS, 0u);
}

KTEST(entry, pinned_control_register_bits_come_back)
{
	bool was_enabled = cr4_pin_enabled;
	unsigned long was_value = cr4_pin_value;
	unsigned long cr4 = native_read_cr4();

	cr4_pin_value = cr4 & X86_CR4_PINNED_BITS;
	WRITE_ONCE(cr4_pin_enabled, true);

	native_write_cr0(native_read_cr0() & ~X86_CR0_WP);
	KT_EXPECT(native_read_cr0() & X86_CR0_WP);

	// Only bits the processor has can be set and so pinned.
	if (cr4 & X86_CR4_PINNED_BITS) {
		unsigned long bit = cr4 & X86_CR4_PINNED_BITS & -(cr4 & X86_CR4_PINNED_BITS);
		native_write_cr4(cr4 & ~bit);
		KT_EXPECT_EQ(native_read_cr4(), cr4);
	}
	// Unpinned bits still change.
	native_write_cr4(cr4 ^ X86_CR4_PGE);
	KT_EXPECT_EQ(native_read_cr4(), cr4 ^ X86_CR4_PGE);
	native_write_cr4(cr4);

	WRITE_ONCE(cr4_pin_enabled, was_enabled);
	cr4_pin_value = was_value;
}

KTEST(entry, cr4_shadow_follows_updates)
{
	unsigned long cr4 = native_read_cr4();
	KT_EXPECT_EQ(cr4_read_shadow(), cr4);
	cr4_clear_bits(X86_CR4_PGE);
	KT_EXPECT_EQ(native_read_cr4(), cr4 & ~X86_CR4_PGE);
	KT_EXPECT_EQ(cr4_read_shadow(), cr4 & ~X86_CR4_PGE);
	cr4_set_bits(X86_CR4_PGE);
	KT_EXPECT_EQ(native_read_cr4(), cr4);
	KT_EXPECT_EQ(cr4_read_shadow(), cr4);
}

KTEST(entry, syscall_registers)
{
	KT_EXPECT_EQ(native_read_msr(0xc0000081), SYSCALL_STAR_VALUE);
	KT_EXPECT_EQ(native_read_msr(0xc0000084), SYSCALL_MASK_VALUE);
	KT_EXPECT_EQ(native_read_msr(MSR_KERNEL_GS_BASE), 0ULL);
}

// What an NMI handler saw of the per-CPU base and which stack it ran on.
static unsigned long nmi_seen_off;
static unsigned long nmi_seen_sp;
static int nmi_calls;

static int entry_nmi_probe(unsigned int type, struct pt_regs *regs)
{
	nmi_seen_off = this_cpu_read(this_cpu_off);
	nmi_seen_sp = (unsigned long)__builtin_frame_address(0);
	nmi_calls++;
	return 1;
}

KTEST(entry, nmi_runs_with_kernel_gs_whichever_base_was_live)
{
	unsigned long off = __per_cpu_offset[0];
	unsigned long nmi_top = __this_cpu_ist_top_va(NMI);

	KT_ASSERT(register_nmi_handler(NMI_LOCAL, entry_nmi_probe, NMI_FLAG_FIRST, "entry_probe") == 0);
	printk(KERN_INFO "entry: paranoid GS by %s\n", (entry_caps & ENTRY_CAP_FSGSBASE) ? "FSGSBASE" : "MSR and SWAPGS");

	// Kernel GS base live.
	nmi_calls = 0;
	nmi_seen_off = 0;
	asm volatile("int $2" : : : "memory");
	KT_EXPECT_EQ(nmi_calls, 1);
	KT_EXPECT_EQ(nmi_seen_off, off);
	KT_EXPECT(nmi_seen_sp < nmi_top && nmi_seen_sp >= nmi_top - EXCEPTION_STKSZ);
	KT_EXPECT_EQ(native_read_msr(MSR_GS_BASE), off);

	// The user's (zero) GS base live, as between SWAPGS and the stack
	// switch of an entry: the NMI must find the kernel's all the same and
	// give the interrupted code back the base it had.
	unsigned long flags = arch_local_irq_save();
	unsigned long gs_inside = 0;
	nmi_calls = 0;
	nmi_seen_off = 0;
	asm volatile("swapgs\n\t"
		     "int $2\n\t"
		     "movl $0xc0000101, %%ecx\n\t"
		     "rdmsr\n\t"
		     "shlq $32, %%rdx\n\t"
		     "orq %%rdx, %%rax\n\t"
		     "movq %%rax, %0\n\t"
		     "swapgs"
		     : "=r"(gs_inside)
		     :
		     : "rax", "rcx", "rdx", "memory");
	arch_local_irq_restore(flags);
	KT_EXPECT_EQ(gs_inside, 0UL);
	KT_EXPECT_EQ(nmi_calls, 1);
	KT_EXPECT_EQ(nmi_seen_off, off);
	KT_EXPECT_EQ(native_read_msr(MSR_GS_BASE), off);
	KT_EXPECT_EQ(native_read_msr(MSR_KERNEL_GS_BASE), 0ULL);

	unregister_nmi_handler(NMI_LOCAL, "entry_probe");
}

// Registers survive an NMI: the entry saves and restores every one.
KTEST(entry, nmi_preserves_registers)
{
	unsigned long in[6] = { 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666 }, out[6];

	KT_ASSERT(register_nmi_handler(NMI_LOCAL, entry_nmi_probe, NMI_FLAG_FIRST, "entry_probe") == 0);
	asm volatile("movq 0(%6), %%r8\n\t"
		     "movq 8(%6), %%r9\n\t"
		     "movq 16(%6), %%r10\n\t"
		     "movq 24(%6), %%r11\n\t"
		     "movq 32(%6), %%r12\n\t"
		     "movq 40(%6), %%r13\n\t"
		     "int $2\n\t"
		     "movq %%r8, %0\n\t"
		     "movq %%r9, %1\n\t"
		     "movq %%r10, %2\n\t"
		     "movq %%r11, %3\n\t"
		     "movq %%r12, %4\n\t"
		     "movq %%r13, %5\n\t"
		     : "=m"(out[0]), "=m"(out[1]), "=m"(out[2]), "=m"(out[3]), "=m"(out[4]), "=m"(out[5])
		     : "r"(in)
		     : "r8", "r9", "r10", "r11", "r12", "r13", "memory");
	for (int i = 0; i < 6; i++)
		KT_EXPECT_EQ(out[i], in[i]);
	unregister_nmi_handler(NMI_LOCAL, "entry_probe");
}

// A debug exception the kernel did not ask for (no DR6 event) is taken on
// the debug IST stack and ignored: the processor's frame on that stack
// holds the return address. (INT 1 rather than the one-byte INT1, which
// software emulation reports as an invalid opcode.)
KTEST(entry, kernel_int1_is_ignored_on_the_debug_stack)
{
	unsigned long after;
	asm volatile("int $1\n"
		     "1: leaq 1b(%%rip), %0"
		     : "=r"(after)
		     :
		     : "memory");
	const unsigned long *top = reinterpret_cast<const unsigned long *>(__this_cpu_ist_top_va(DB));
	KT_EXPECT_EQ(top[-5], after);		// RIP
	KT_EXPECT_EQ(top[-4], (unsigned long)__KERNEL_CS);
	KT_EXPECT_EQ(native_read_msr(MSR_GS_BASE), __per_cpu_offset[0]);
}

// A second NMI arrives while the first one's handler runs: the processor
// holds it until the next IRET, here the one of a fixed-up page fault inside
// the handler. It then lands on the NMI stack in use; the nesting protocol
// turns it into exactly one more pass of the handler after the first, never
// a handler inside the handler.
static int nest_calls, nest_depth, nest_max_depth;
static bool nest_armed;
static unsigned long nest_ip[2];

static int entry_nest_handler(unsigned int type, struct pt_regs *regs)
{
	if (!READ_ONCE(nest_armed))
		return 0;
	if (++nest_depth > nest_max_depth)
		nest_max_depth = nest_depth;
	if (nest_calls < 2)
		nest_ip[nest_calls] = regs->ip;
	if (++nest_calls == 1) {
		struct cpumask self;
		cpumask_clear(&self);
		cpumask_set_cpu(0, &self);
		__apic_send_IPI_mask(&self, NMI_VECTOR);
		apic_wait_icr_idle();

		char c;
		KT_EXPECT(copy_from_kernel_nofault(&c, this_cpu_read(cea_exception_stacks)->NMI_stack_guard, 1) != 0);
	}
	nest_depth--;
	return 1;
}

KTEST(entry, nmi_released_by_a_fault_inside_nmi_runs_once_more)
{
	if (apic == &apic_noop) {
		printk(KERN_INFO "entry: no local APIC, no self-NMI\n");
		return;
	}
	unsigned long marker = 0x5a5a5a5a5a5a5a5aUL;
	nest_calls = nest_depth = nest_max_depth = 0;
	KT_ASSERT(register_nmi_handler(NMI_LOCAL, entry_nest_handler, NMI_FLAG_FIRST, "entry_nest") == 0);
	WRITE_ONCE(nest_armed, true);

	struct cpumask self;
	cpumask_clear(&self);
	cpumask_set_cpu(0, &self);
	__apic_send_IPI_mask(&self, NMI_VECTOR);
	apic_wait_icr_idle();
	// Delivery follows the command; wait for it by count, not by time.
	for (unsigned long spins = 0; READ_ONCE(nest_calls) < 2 && spins < 100000000UL; spins++)
		cpu_relax();

	WRITE_ONCE(nest_armed, false);
	unregister_nmi_handler(NMI_LOCAL, "entry_nest");
	KT_EXPECT_EQ(nest_calls, 2);
	KT_EXPECT_EQ(nest_max_depth, 1);
	// The second pass sees the first one's interrupted context.
	KT_EXPECT_EQ(nest_ip[1], nest_ip[0]);
	KT_EXPECT_EQ(marker, 0x5a5a5a5a5a5a5a5aUL);
	KT_EXPECT_EQ(native_read_msr(MSR_GS_BASE), __per_cpu_offset[0]);
}
