// Start-up code that runs from the identity mapping, before the kernel's own
// addresses are usable: it addresses data only relative to the instruction
// pointer. Every address of a symbol is taken with rip_rel(), and the file is
// built without jump tables; the build checks that .head.text carries no
// absolute relocation.

#include <asm/desc.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/segment.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/trapnr.h>
#include <vorex/init.h>

#ifdef VOREX_HOST_TEST
// Host tests choose the physical placement of the image.
extern "C" char *host_image_text, *host_image_end;
#define _text host_image_text
#define _end host_image_end
#endif

extern pgdval_t early_top_pgt[PTRS_PER_PGD];
extern pteval_t early_dynamic_pgts[EARLY_DYNAMIC_PAGE_TABLES][PTRS_PER_PTE];
extern unsigned int next_early_pgt;
extern p4dval_t level4_kernel_pgt[512];
extern pudval_t level3_kernel_pgt[512];
extern pmdval_t level2_kernel_pgt[512];
extern pmdval_t level2_fixmap_pgt[512];

// The bring-up IDT: 32 gates, none present. In .data: it is loaded before
// .bss is cleared.
__section(".data") __aligned(16) gate_desc bringup_idt_table[NUM_EXCEPTION_VECTORS];

// The compiler may not use an absolute address for any of these: take each
// address with a RIP-relative LEA.
template <typename T>
static __always_inline T *rip_rel(T *p)
{
#ifndef VOREX_HOST_TEST	// host tests run where they were linked
	asm("leaq %c1(%%rip), %0" : "=r"(p) : "i"(p));
#endif
	return p;
}

extern "C" void __head __pi_startup_64_load_idt(void *vc_handler)
{
	gate_desc *idt = rip_rel(bringup_idt_table);
	if (vc_handler)
		init_idt_interrupt_gate(&idt[X86_TRAP_VC], reinterpret_cast<unsigned long>(vc_handler), __KERNEL_CS);
	struct desc_ptr desc = {
		.size = sizeof(bringup_idt_table) - 1,
		.address = reinterpret_cast<unsigned long>(idt),
	};
	native_load_idt(&desc);
}

extern "C" void __head __pi_startup_64_setup_gdt_idt(void)
{
	struct desc_ptr gdt = {
		.size = GDT_SIZE - 1,
		.address = reinterpret_cast<unsigned long>(rip_rel(&gdt_page)),
	};
	native_load_gdt(&gdt);
	asm volatile("movl %%eax, %%ds\n\t"
		     "movl %%eax, %%ss\n\t"
		     "movl %%eax, %%es\n\t"
		     : : "a"(__KERNEL_DS) : "memory");
	__pi_startup_64_load_idt(nullptr);
}

static __always_inline __noreturn void startup_spin(void)
{
	for (;;) {
#ifdef VOREX_HOST_TEST
		native_halt();	// lets a host test see the spin
#endif
		asm volatile("" : : : "memory");
	}
}

// Fix the link-time page tables up to the physical load address and build
// the identity mapping for the switch-over. Returns the value to add to the
// early top-level table's physical address for CR3.
extern "C" unsigned long __head __pi___startup_64(unsigned long p2v_offset, struct boot_params *bp)
{
	unsigned long physaddr = reinterpret_cast<unsigned long>(rip_rel(_text));
	unsigned long phys_end = reinterpret_cast<unsigned long>(rip_rel(_end));
	unsigned long va_text = physaddr - p2v_offset;
	unsigned long va_end = phys_end - p2v_offset;
	unsigned int *l5 = rip_rel(&__pgtable_l5_enabled);
	unsigned int *shift = rip_rel(&pgdir_shift);
	unsigned int *p4d_ptrs = rip_rel(&ptrs_per_p4d);

	if (native_read_cr4() & X86_CR4_LA57) {
		*l5 = 1;
		*shift = PGDIR_SHIFT_L5;
		*p4d_ptrs = PTRS_PER_P4D_L5;
	}

	// The direct map must reach the image.
	if (physaddr >> (*l5 ? MAX_PHYSMEM_BITS_L5 : MAX_PHYSMEM_BITS_L4))
		startup_spin();

	unsigned long load_delta = __START_KERNEL_map + p2v_offset;
	*rip_rel(&phys_base) = load_delta;
	if (load_delta & ~PMD_MASK)
		startup_spin();

	// The kernel mapping: early top level, level 3 and the fixmap.
	pgdval_t *pgd = rip_rel(early_top_pgt);
	unsigned int kernel_slot = (__START_KERNEL_map >> *shift) % PTRS_PER_PGD;
	pgd[kernel_slot] += load_delta;
	if (*l5) {
		p4dval_t *p4d = rip_rel(level4_kernel_pgt);
		p4d[511] += load_delta;
		pgd[kernel_slot] = reinterpret_cast<unsigned long>(p4d) | _PAGE_TABLE_NOENC;
	}
	pudval_t *l3 = rip_rel(level3_kernel_pgt);
	l3[510] += load_delta;
	l3[511] += load_delta;
	pmdval_t *fix = rip_rel(level2_fixmap_pgt);
	fix[506] += load_delta;
	fix[507] += load_delta;

	// Identity mapping of the image from the pool.
	pteval_t (*pool)[PTRS_PER_PTE] = rip_rel(early_dynamic_pgts);
	unsigned int *next = rip_rel(&next_early_pgt);
	pudval_t *pud = pool[0];
	pmdval_t *pmd = pool[1];
	*next = 2;
	const unsigned long table = _KERNPG_TABLE_NOENC;
	unsigned int i;
	if (*l5) {
		p4dval_t *p4d = pool[2];
		*next = 3;
		i = (physaddr >> PGDIR_SHIFT_L5) % PTRS_PER_PGD;
		pgd[i] = reinterpret_cast<unsigned long>(p4d) + table;
		pgd[(i + 1) % PTRS_PER_PGD] = reinterpret_cast<unsigned long>(p4d) + table;
		i = (physaddr >> P4D_SHIFT) % *p4d_ptrs;
		p4d[i] = reinterpret_cast<unsigned long>(pud) + table;
		p4d[(i + 1) % *p4d_ptrs] = reinterpret_cast<unsigned long>(pud) + table;
	} else {
		i = (physaddr >> PGDIR_SHIFT_L4) % PTRS_PER_PGD;
		pgd[i] = reinterpret_cast<unsigned long>(pud) + table;
		pgd[(i + 1) % PTRS_PER_PGD] = reinterpret_cast<unsigned long>(pud) + table;
	}
	i = (physaddr >> PUD_SHIFT) % PTRS_PER_PUD;
	pud[i] = reinterpret_cast<unsigned long>(pmd) + table;
	pud[(i + 1) % PTRS_PER_PUD] = reinterpret_cast<unsigned long>(pmd) + table;

	unsigned long pieces = (phys_end - physaddr + PMD_SIZE - 1) / PMD_SIZE;
	for (unsigned long k = 0; k < pieces; k++)
		pmd[((physaddr >> PMD_SHIFT) + k) % PTRS_PER_PMD] =
			physaddr + k * PMD_SIZE + __PAGE_KERNEL_LARGE_EXEC_NOGLOBAL;

	// The kernel image window: only the image itself stays mapped.
	pmdval_t *kpmd = rip_rel(level2_kernel_pgt);
	unsigned int first = (va_text >> PMD_SHIFT) % PTRS_PER_PMD;
	unsigned int last = (va_end >> PMD_SHIFT) % PTRS_PER_PMD;
	for (i = 0; i < first; i++)
		kpmd[i] &= ~_PAGE_PRESENT;
	for (; i <= last; i++)
		if (kpmd[i] & _PAGE_PRESENT)
			kpmd[i] += load_delta;
	for (; i < PTRS_PER_PMD; i++)
		kpmd[i] &= ~_PAGE_PRESENT;

	(void)bp;
	return 0;
}
