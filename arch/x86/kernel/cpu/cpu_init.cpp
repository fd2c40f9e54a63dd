/*
 * Per-CPU descriptor tables (GDT, TSS and its interrupt stacks), the
 * SYSCALL registers, the CR4 shadow with pinning of the security bits, and
 * the set-up that loads them on each CPU as it starts.
 */
#include <asm/apic.h>
#include <asm/cpu_entry_area.h>
#include <asm/cpu_init.h>
#include <asm/cpufeature.h>
#include <asm/desc.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/segment.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/tss.h>
#include <vorex/bug.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/percpu.h>
#include <vorex/smp.h>
#include <vorex/string.h>

#ifndef X86_FEATURE_RDTSCP
#define X86_FEATURE_RDTSCP (1 * 32 + 27)
#endif
#ifndef X86_FEATURE_RDPID
#define X86_FEATURE_RDPID (16 * 32 + 22)
#endif
#ifndef X86_FEATURE_FSGSBASE
#define X86_FEATURE_FSGSBASE (9 * 32 + 0)
#endif
#ifndef X86_FEATURE_SMAP
#define X86_FEATURE_SMAP (9 * 32 + 20)
#endif
#ifndef X86_FEATURE_FRED
#define X86_FEATURE_FRED (12 * 32 + 17)
#endif
#ifndef X86_FEATURE_SHSTK
#define X86_FEATURE_SHSTK (16 * 32 + 7)
#endif

#define MSR_STAR		0xc0000081
#define MSR_LSTAR		0xc0000082
#define MSR_CSTAR		0xc0000083
#define MSR_SYSCALL_MASK	0xc0000084
#define MSR_TSC_AUX		0xc0000103
#define MSR_IA32_SYSENTER_CS	0x00000174
#define MSR_IA32_SYSENTER_ESP	0x00000175
#define MSR_IA32_SYSENTER_EIP	0x00000176
#define MSR_IA32_U_CET		0x000006a0
#define MSR_IA32_S_CET		0x000006a2

#define X86_CR4_VME (1UL << 0)
#define X86_CR4_PVI (1UL << 1)
#define X86_CR4_TSD (1UL << 2)
#define X86_CR4_DE (1UL << 3)

static_assert(SYSCALL_MASK_VALUE ==
	      (0x1 /* CF */ | 0x4 /* PF */ | 0x10 /* AF */ | 0x40 /* ZF */ | 0x80 /* SF */ | 0x100 /* TF */ |
	       X86_EFLAGS_IF | X86_EFLAGS_DF | 0x800 /* OF */ | 0x3000 /* IOPL */ | 0x4000 /* NT */ |
	       0x10000 /* RF */ | X86_EFLAGS_AC | X86_EFLAGS_ID));
static_assert(((SYSCALL_STAR_VALUE >> 32) & 0xffff) == __KERNEL_CS);
static_assert(((SYSCALL_STAR_VALUE >> 48) & 0xffff) == __USER32_CS);
static_assert(__USER32_CS + 16 == __USER_CS && __USER32_CS + 8 == __USER_DS);

static_assert(gdt_image[GDT_ENTRY_KERNEL32_CS] == GDT_KERNEL32_CS_DESC);
static_assert(gdt_image[GDT_ENTRY_KERNEL_CS] == GDT_KERNEL_CS_DESC);
static_assert(gdt_image[GDT_ENTRY_KERNEL_DS] == GDT_KERNEL_DS_DESC);
static_assert(gdt_image[GDT_ENTRY_DEFAULT_USER32_CS] == GDT_USER32_CS_DESC);
static_assert(gdt_image[GDT_ENTRY_DEFAULT_USER_DS] == GDT_USER_DS_DESC);
static_assert(gdt_image[GDT_ENTRY_DEFAULT_USER_CS] == GDT_USER_CS_DESC);
static_assert(__USER32_CS == 0x23 && __USER_DS == 0x2b && __USER_CS == 0x33 && __CPUNODE_SEG == 0x7b);

DEFINE_PER_CPU_PAGE_ALIGNED(struct gdt_page, gdt_page) = { .gdt = {
	{ gdt_image[0] },
	{ gdt_image[GDT_ENTRY_KERNEL32_CS] },
	{ gdt_image[GDT_ENTRY_KERNEL_CS] },
	{ gdt_image[GDT_ENTRY_KERNEL_DS] },
	{ gdt_image[GDT_ENTRY_DEFAULT_USER32_CS] },
	{ gdt_image[GDT_ENTRY_DEFAULT_USER_DS] },
	{ gdt_image[GDT_ENTRY_DEFAULT_USER_CS] },
} };

/* Until cpu_init gives sp0 its value it points nowhere usable. */
DEFINE_PER_CPU_PAGE_ALIGNED(struct tss_struct, cpu_tss_rw) = {
	.x86_tss = {
		.sp0 = (1UL << 63) + 1,
		.io_bitmap_base = IO_BITMAP_OFFSET_INVALID,
	},
};

extern "C" char __end_init_stack[];

DEFINE_PER_CPU(unsigned long, cpu_current_top_of_stack) = reinterpret_cast<unsigned long>(__end_init_stack);

DEFINE_PER_CPU_ALIGNED(struct tlb_state, cpu_tlbstate);

u32 elf_hwcap2;

/* Pinning: off until the end of start-up, then written once. */
bool cr4_pin_enabled;
unsigned long cr4_pin_value;

/* ---- GDT views ---- */

struct desc_struct *get_cpu_gdt_ro(int cpu)
{
	return reinterpret_cast<struct desc_struct *>(get_cpu_entry_area(cpu)->gdt);
}

void load_direct_gdt(int cpu)
{
	struct desc_ptr gdt_descr;

	gdt_descr.address = reinterpret_cast<unsigned long>(get_cpu_gdt_rw(cpu));
	gdt_descr.size = GDT_SIZE - 1;
	native_load_gdt(&gdt_descr);
}

void load_fixmap_gdt(int cpu)
{
	struct desc_ptr gdt_descr;

	gdt_descr.address = reinterpret_cast<unsigned long>(get_cpu_gdt_ro(cpu));
	gdt_descr.size = GDT_SIZE - 1;
	native_load_gdt(&gdt_descr);
}

/*
 * Moves a CPU from the start-up GDT to its own and points GS at its per-CPU
 * area; nothing per-CPU may be touched between the two.
 */
void switch_gdt_and_percpu_base(int cpu)
{
	load_direct_gdt(cpu);
	native_write_msr(MSR_GS_BASE, per_cpu_offset(cpu));
}

/* ---- Control registers ---- */

void native_write_cr0(unsigned long val)
{
	asm volatile("mov %0, %%cr0" : : "r"(val) : "memory");
	if (READ_ONCE(cr4_pin_enabled) && !(val & X86_CR0_WP)) {
		val |= X86_CR0_WP;
		asm volatile("mov %0, %%cr0" : : "r"(val) : "memory");
		WARN_ONCE(1, "CR0 WP bit went missing!?\n");
	}
}

void native_write_cr4(unsigned long val)
{
	asm volatile("mov %0, %%cr4" : : "r"(val) : "memory");
	if (READ_ONCE(cr4_pin_enabled) && (val & X86_CR4_PINNED_BITS) != cr4_pin_value) {
		unsigned long bits_changed = (val & X86_CR4_PINNED_BITS) ^ cr4_pin_value;

		// Restore first, complain after.
		val = (val & ~X86_CR4_PINNED_BITS) | cr4_pin_value;
		asm volatile("mov %0, %%cr4" : : "r"(val) : "memory");
		WARN_ONCE(1, "pinned CR4 bits changed: 0x%lx!?\n", bits_changed);
	}
}

unsigned long cr4_read_shadow(void)
{
	return this_cpu_read(cpu_tlbstate.cr4);
}

void cr4_init_shadow(void)
{
	this_cpu_write(cpu_tlbstate.cr4, native_read_cr4());
}

void cr4_update_irqsoff(unsigned long set, unsigned long clear)
{
	unsigned long cr4 = this_cpu_read(cpu_tlbstate.cr4);
	unsigned long newval = (cr4 & ~clear) | set;

	if (newval != cr4) {
		this_cpu_write(cpu_tlbstate.cr4, newval);
		native_write_cr4(newval);
	}
}

void cr4_set_bits(unsigned long mask)
{
	unsigned long flags = arch_local_irq_save();
	cr4_update_irqsoff(mask, 0);
	arch_local_irq_restore(flags);
}

void cr4_clear_bits(unsigned long mask)
{
	unsigned long flags = arch_local_irq_save();
	cr4_update_irqsoff(0, mask);
	arch_local_irq_restore(flags);
}

/* The first CR4 of a CPU started after the boot CPU. */
unsigned long cr4_init(void)
{
	unsigned long cr4 = native_read_cr4();

	if (boot_cpu_has(X86_FEATURE_PCID))
		cr4 |= X86_CR4_PCIDE;
	if (cr4_pin_enabled)
		cr4 = (cr4 & ~X86_CR4_PINNED_BITS) | cr4_pin_value;
	native_write_cr4(cr4);
	this_cpu_write(cpu_tlbstate.cr4, cr4);
	return cr4;
}

/* End of start-up: the boot CPU's security bits become fixed. */
void __init setup_cr_pinning(void)
{
	cr4_pin_value = this_cpu_read(cpu_tlbstate.cr4) & X86_CR4_PINNED_BITS;
	WRITE_ONCE(cr4_pin_enabled, true);
}

void cet_disable(void)
{
	if (!boot_cpu_has(X86_FEATURE_SHSTK))
		return;
	native_write_msr(MSR_IA32_S_CET, 0);
	native_write_msr(MSR_IA32_U_CET, 0);
}

void native_lkgs(unsigned int selector)
{
	// LKGS r/m16: F2 0F 00 /6.
	asm volatile(".byte 0xf2, 0x0f, 0x00, 0xf0" : : "a"(u16(selector)) : "memory");
}

/* ---- SYSCALL registers ---- */

/* Some processors lack the SYSENTER registers: a write may fault. */
static int wrmsr_tolerant(unsigned int msr, u64 val)
{
	int err = -EIO;

	asm volatile("1: wrmsr\n"
		     "   xorl %[err], %[err]\n"
		     "2:\n" _ASM_EXTABLE(1b, 2b)
		     : [err] "+r"(err)
		     : "c"(msr), "a"(u32(val)), "d"(u32(val >> 32))
		     : "memory");
	return err;
}

extern "C" void entry_SYSCALL_64(void);
extern "C" void entry_SYSCALL32_ignore(void);

void syscall_init(void)
{
	native_write_msr(MSR_STAR, SYSCALL_STAR_VALUE);
	if (boot_cpu_has(X86_FEATURE_FRED))
		return;

	native_write_msr(MSR_LSTAR, reinterpret_cast<unsigned long>(entry_SYSCALL_64));
	// Intel has no 32-bit SYSCALL (and a TDX guest traps on the write).
	if (boot_cpu_data.x86_vendor != X86_VENDOR_INTEL)
		native_write_msr(MSR_CSTAR, reinterpret_cast<unsigned long>(entry_SYSCALL32_ignore));
	// No 32-bit SYSENTER entry exists.
	wrmsr_tolerant(MSR_IA32_SYSENTER_CS, 0);
	wrmsr_tolerant(MSR_IA32_SYSENTER_ESP, 0);
	wrmsr_tolerant(MSR_IA32_SYSENTER_EIP, 0);
	native_write_msr(MSR_SYSCALL_MASK, SYSCALL_MASK_VALUE);
}

/* ---- Per-CPU set-up ---- */

/* GDT entry 15: its limit is the CPU number (node bits from 12 up). */
static void setup_cpunode_segment(int cpu, unsigned long cpudata)
{
	struct desc_struct d = {};

	d.limit0 = u16(cpudata);
	d.limit1 = (cpudata >> 16) & 0xf;
	d.type = 5;	// read-only, expand-down, accessed
	d.dpl = 3;
	d.s = 1;
	d.p = 1;
	d.d = 1;
	write_gdt_entry(get_cpu_gdt_rw(cpu), GDT_ENTRY_CPUNODE, &d, sizeof(d));
}

static void tss_setup_ist(struct tss_struct *tss)
{
	tss->x86_tss.ist[IST_INDEX_DF] = __this_cpu_ist_top_va(DF);
	tss->x86_tss.ist[IST_INDEX_NMI] = __this_cpu_ist_top_va(NMI);
	tss->x86_tss.ist[IST_INDEX_DB] = __this_cpu_ist_top_va(DB);
	tss->x86_tss.ist[IST_INDEX_MCE] = __this_cpu_ist_top_va(MCE);
	// No #VC stacks in this configuration: the slot stays empty.
	tss->x86_tss.ist[IST_INDEX_VC] = 0;
}

static void tss_setup_io_bitmap(struct tss_struct *tss)
{
	tss->x86_tss.io_bitmap_base = IO_BITMAP_OFFSET_INVALID;
	tss->io_bitmap.prev_max = 0;
	tss->io_bitmap.prev_sequence = 0;
	memset(tss->io_bitmap.bitmap, 0xff, sizeof(tss->io_bitmap.bitmap));
	// The processor reads one byte past the map.
	tss->io_bitmap.mapall[IO_BITMAP_LONGS] = ~0UL;
}

static void set_tss_desc(int cpu, const void *addr)
{
	struct desc_struct *d = get_cpu_gdt_rw(cpu);
	tss_desc tss;

	set_tssldt_descriptor(&tss, reinterpret_cast<unsigned long>(addr), DESC_TSS, __KERNEL_TSS_LIMIT);
	write_gdt_entry(d, GDT_ENTRY_TSS, &tss, sizeof(tss));
}

void cpu_init_exception_handling(bool boot_cpu)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	int cpu = raw_smp_processor_id();
	unsigned long cpudata = cpu;	// node 0

	if (boot_cpu_has(X86_FEATURE_RDTSCP) || boot_cpu_has(X86_FEATURE_RDPID))
		native_write_msr(MSR_TSC_AUX, cpudata);
	setup_cpunode_segment(cpu, cpudata);

	if (!boot_cpu_has(X86_FEATURE_FRED))
		tss_setup_ist(tss);
	tss_setup_io_bitmap(tss);

	set_tss_desc(cpu, &get_cpu_entry_area(cpu)->tss.x86_tss);
	native_load_tr_desc();

	if (boot_cpu_has(X86_FEATURE_FSGSBASE)) {
		cr4_set_bits(X86_CR4_FSGSBASE);
		elf_hwcap2 |= HWCAP2_FSGSBASE;
		entry_caps |= ENTRY_CAP_FSGSBASE;
	}
	if (boot_cpu_has(X86_FEATURE_SMAP))
		entry_caps |= ENTRY_CAP_SMAP;

	// No FRED: every CPU uses the IDT.
	load_current_idt();
}

void cpu_init(void)
{
	struct tss_struct *tss = this_cpu_ptr(&cpu_tss_rw);
	int cpu = raw_smp_processor_id();

	cr4_clear_bits(X86_CR4_VME | X86_CR4_PVI | X86_CR4_TSD | X86_CR4_DE);

	// Null FS; the initial task has no TLS descriptors yet.
	asm volatile("movl %0, %%fs" : : "r"(0));
	syscall_init();
	native_write_msr(MSR_FS_BASE, 0);
	native_write_msr(MSR_KERNEL_GS_BASE, 0);

	x2apic_setup();

	// The kernel's address space is the only one: start from a clean TLB.
	__flush_tlb_all();

	tss->x86_tss.sp0 = reinterpret_cast<unsigned long>(cpu_entry_stack(cpu) + 1);
	native_clear_ldt();

	// Debug registers: DR7 first so no breakpoint fires while the
	// addresses change.
	asm volatile("mov %0, %%db7" : : "r"(0x400UL));
	asm volatile("mov %0, %%db6" : : "r"(0xffff0ff0UL));
	asm volatile("mov %0, %%db3" : : "r"(0UL));
	asm volatile("mov %0, %%db2" : : "r"(0UL));
	asm volatile("mov %0, %%db1" : : "r"(0UL));
	asm volatile("mov %0, %%db0" : : "r"(0UL));

	load_fixmap_gdt(cpu);
}

/* During architecture set-up: the start-up IDT gets the page-fault gate. */
void __init cpu_init_replace_early_idt(void)
{
	idt_setup_early_pf();
}
