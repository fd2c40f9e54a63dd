/*
 * The interrupt descriptor table: built in three steps at start-up (early
 * traps, the page-fault gate, then every exception, device and system
 * vector), after which the processor uses a read-only view of it in the
 * CPU entry area.
 */
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/idtentry.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <vorex/bitmap.h>
#include <vorex/bitops.h>
#include <vorex/bug.h>
#include <vorex/const.h>
#include <vorex/init.h>
#include <vorex/set_memory.h>

#define DPL0 0x0
#define DPL3 0x3
#define DEFAULT_STACK 0

#define G(_vector, _addr, _ist, _type, _dpl, _segment)                                                                 \
	{                                                                                                              \
		.vector = _vector, .segment = _segment,                                                                \
		.bits = { .ist = _ist, .zero = 0, .type = _type, .dpl = _dpl, .p = 1 },                                \
		.addr = reinterpret_cast<const void *>(_addr),                                                         \
	}

/* Interrupt gate. */
#define INTG(_vector, _addr) G(_vector, _addr, DEFAULT_STACK, GATE_INTERRUPT, DPL0, __KERNEL_CS)
/* Interrupt gate that user mode may raise with INT n. */
#define SYSG(_vector, _addr) G(_vector, _addr, DEFAULT_STACK, GATE_INTERRUPT, DPL3, __KERNEL_CS)
/* Interrupt gate on an IST stack (slot = ordering + 1). */
#define ISTG(_vector, _addr, _ist) G(_vector, _addr, _ist + 1, GATE_INTERRUPT, DPL0, __KERNEL_CS)

/* Before the CPU entry area exists: #DB without IST, int3, #VE. */
static const struct idt_data early_idts[] __initconst = {
	INTG(X86_TRAP_DB, asm_exc_debug),
	SYSG(X86_TRAP_BP, asm_exc_int3),
	INTG(X86_TRAP_VE, asm_exc_virtualization_exception),
};

static const struct idt_data early_pf_idts[] __initconst = {
	INTG(X86_TRAP_PF, asm_exc_page_fault),
};

/* The full exception table. */
static const struct idt_data def_idts[] __initconst = {
	INTG(X86_TRAP_DE, asm_exc_divide_error),
	ISTG(X86_TRAP_NMI, asm_exc_nmi, IST_INDEX_NMI),
	INTG(X86_TRAP_BR, asm_exc_bounds),
	INTG(X86_TRAP_UD, asm_exc_invalid_op),
	INTG(X86_TRAP_NM, asm_exc_device_not_available),
	INTG(X86_TRAP_OLD_MF, asm_exc_coproc_segment_overrun),
	INTG(X86_TRAP_TS, asm_exc_invalid_tss),
	INTG(X86_TRAP_NP, asm_exc_segment_not_present),
	INTG(X86_TRAP_SS, asm_exc_stack_segment),
	INTG(X86_TRAP_GP, asm_exc_general_protection),
	INTG(X86_TRAP_PF, asm_exc_page_fault),
	INTG(X86_TRAP_SPURIOUS, asm_exc_spurious_interrupt_bug),
	INTG(X86_TRAP_MF, asm_exc_coprocessor_error),
	INTG(X86_TRAP_AC, asm_exc_alignment_check),
	INTG(X86_TRAP_XF, asm_exc_simd_coprocessor_error),
	INTG(X86_TRAP_VE, asm_exc_virtualization_exception),
	ISTG(X86_TRAP_DF, asm_exc_double_fault, IST_INDEX_DF),
	ISTG(X86_TRAP_DB, asm_exc_debug, IST_INDEX_DB),
	ISTG(X86_TRAP_MC, asm_exc_machine_check, IST_INDEX_MCE),
	SYSG(X86_TRAP_OF, asm_exc_overflow),
	SYSG(X86_TRAP_BP, asm_exc_int3),
};

/* The system vectors with a handler of their own. */
static const struct idt_data apic_idts[] __initconst = {
	INTG(RESCHEDULE_VECTOR, asm_sysvec_reschedule_ipi),
	INTG(CALL_FUNCTION_VECTOR, asm_sysvec_call_function),
	INTG(CALL_FUNCTION_SINGLE_VECTOR, asm_sysvec_call_function_single),
	INTG(REBOOT_VECTOR, asm_sysvec_reboot),
	INTG(THERMAL_APIC_VECTOR, asm_sysvec_thermal),
	INTG(THRESHOLD_APIC_VECTOR, asm_sysvec_threshold),
	INTG(DEFERRED_ERROR_VECTOR, asm_sysvec_deferred_error),
	INTG(LOCAL_TIMER_VECTOR, asm_sysvec_apic_timer_interrupt),
	INTG(X86_PLATFORM_IPI_VECTOR, asm_sysvec_x86_platform_ipi),
	INTG(POSTED_INTR_VECTOR, asm_sysvec_kvm_posted_intr_ipi),
	INTG(POSTED_INTR_WAKEUP_VECTOR, asm_sysvec_kvm_posted_intr_wakeup_ipi),
	INTG(POSTED_INTR_NESTED_VECTOR, asm_sysvec_kvm_posted_intr_nested_ipi),
	INTG(IRQ_WORK_VECTOR, asm_sysvec_irq_work),
	INTG(SPURIOUS_APIC_VECTOR, asm_sysvec_spurious_apic_interrupt),
	INTG(ERROR_APIC_VECTOR, asm_sysvec_error_interrupt),
};

/* The writable table; the processor gets its read-only view. */
__aligned(PAGE_SIZE) __section(".bss..page_aligned") gate_desc idt_table[IDT_ENTRIES];
static_assert(sizeof(idt_table) == PAGE_SIZE);

struct desc_ptr idt_descr = {
	.size = IDT_ENTRIES * sizeof(gate_desc) - 1,
	.address = reinterpret_cast<unsigned long>(idt_table),
};

unsigned long system_vectors[BITS_TO_LONGS(NR_VECTORS)];

static bool idt_setup_done;

static inline void idt_init_desc(gate_desc *gate, const struct idt_data *d)
{
	unsigned long addr = reinterpret_cast<unsigned long>(d->addr);

	gate->offset_low = u16(addr);
	gate->segment = u16(d->segment);
	gate->bits = d->bits;
	gate->offset_middle = u16(addr >> 16);
	gate->offset_high = u32(addr >> 32);
	gate->reserved = 0;
}

static void idt_setup_from_table(gate_desc *idt, const struct idt_data *t, int size, bool sys)
{
	gate_desc desc;

	for (; size > 0; t++, size--) {
		idt_init_desc(&desc, t);
		write_idt_entry(idt, t->vector, &desc);
		if (sys)
			set_bit(t->vector, system_vectors);
	}
}

static void set_intr_gate(unsigned int n, const void *addr)
{
	struct idt_data data = INTG(n, addr);
	idt_setup_from_table(idt_table, &data, 1, false);
}

static void clear_gate(unsigned int n)
{
	gate_desc empty = {};
	write_idt_entry(idt_table, n, &empty);
}

void load_current_idt(void)
{
	native_load_idt(&idt_descr);
}

/* An empty IDT: any exception from here on resets the machine. */
void idt_invalidate(void)
{
	static const struct desc_ptr idt = { 0, 0 };
	native_load_idt(&idt);
}

void __init idt_setup_early_traps(void)
{
	idt_setup_from_table(idt_table, early_idts, ARRAY_SIZE(early_idts), true);
	load_current_idt();
}

void __init idt_setup_early_pf(void)
{
	idt_setup_from_table(idt_table, early_pf_idts, ARRAY_SIZE(early_pf_idts), true);
}

void __init idt_setup_traps(void)
{
	idt_setup_from_table(idt_table, def_idts, ARRAY_SIZE(def_idts), true);
	// Vectors 21-31 have no gate (the start-up handlers leave with boot
	// memory).
	for (unsigned int n = X86_TRAP_VE + 1; n < NUM_EXCEPTION_VECTORS; n++)
		clear_gate(n);
}

static void __init idt_map_in_cea(void)
{
	cea_set_pte(CPU_ENTRY_AREA_RO_IDT_VADDR, __pa_symbol(idt_table), PAGE_KERNEL_RO);
	idt_descr.address = CPU_ENTRY_AREA_RO_IDT;
}

void __init idt_setup_apic_and_irq_gates(void)
{
	int i = FIRST_EXTERNAL_VECTOR;

	idt_setup_from_table(idt_table, apic_idts, ARRAY_SIZE(apic_idts), true);

	for (; i < FIRST_SYSTEM_VECTOR; i++) {
		if (test_bit(i, system_vectors))
			continue;
		set_intr_gate(i, irq_entries_start + IDT_ALIGN * (i - FIRST_EXTERNAL_VECTOR));
	}
	for (; i < NR_VECTORS; i++) {
		if (test_bit(i, system_vectors))
			continue;
		set_intr_gate(i, spurious_entries_start + IDT_ALIGN * (i - FIRST_SYSTEM_VECTOR));
	}

	// The processor uses the read-only view from now on.
	idt_map_in_cea();
	load_current_idt();
	set_memory_ro(reinterpret_cast<unsigned long>(idt_table), 1);
	idt_setup_done = true;
}

/* Installs a system vector's handler (hypervisor callbacks); before the IDT
 * becomes read-only only. */
void __init idt_install_sysvec(unsigned int n, const void *function)
{
	if (WARN_ON(n < FIRST_SYSTEM_VECTOR))
		return;
	if (WARN_ON(idt_setup_done))
		return;
	if (!test_and_set_bit(n, system_vectors))
		set_intr_gate(n, function);
}

void __init alloc_intr_gate(unsigned int n, const void *addr)
{
	idt_install_sysvec(n, addr);
}

void __init update_intr_gate(unsigned int n, const void *addr)
{
	if (WARN_ON_ONCE(!test_bit(n, system_vectors)))
		return;
	set_intr_gate(n, addr);
}
