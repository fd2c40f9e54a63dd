/*
 * Switch between 4-level and 5-level paging. Changing CR4.LA57 requires
 * paging to be off, which long mode cannot do in place: a small trampoline in
 * low memory drops to 32-bit protected mode, flips the depth and comes back.
 */
#include "misc.h"
#ifndef VOREX_HOST_TEST
#include "io.h"
#endif

#define TRAMPOLINE_32BIT_SIZE		0x2000
#define TRAMPOLINE_32BIT_CODE_OFFSET	0x1000
#define TRAMPOLINE_32BIT_CODE_SIZE	0xa0
#define BIOS_START_MIN			0x20000U
#define BIOS_START_MAX			0x9f000U
#define X86_CR4_LA57			(1UL << 12)

extern "C" {

/* Kept in initialised data: set before the self-copy, read after it. */
__attribute__((section(".data"))) unsigned long trampoline_32bit = 0;

/*
 * Highest usable end of the 8 KiB trampoline below 1 MiB, from the EBDA start,
 * the base-memory end and the E820 RAM entries.
 */
unsigned long find_trampoline_end(const struct boot_params *bp, unsigned long ebda_start,
				  unsigned long bios_start)
{
	unsigned long new_end;

	if (bios_start < BIOS_START_MIN || bios_start > BIOS_START_MAX)
		bios_start = BIOS_START_MAX;
	if (ebda_start > BIOS_START_MIN && ebda_start < bios_start)
		bios_start = ebda_start;
	bios_start &= ~0xfffUL;

	/* The count comes from the loader: never walk past the table. */
	int n = bp->e820_entries < E820_MAX_ENTRIES_ZEROPAGE ? bp->e820_entries : E820_MAX_ENTRIES_ZEROPAGE;

	for (int i = n - 1; i >= 0; i--) {
		const struct boot_e820_entry *e = &bp->e820_table[i];
		unsigned long end = e->addr + e->size;

		if (e->addr >= bios_start)
			continue;
		if (e->type != E820_TYPE_RAM)
			continue;
		new_end = (end < bios_start ? end : bios_start) & ~0xfffUL;
		if (new_end - TRAMPOLINE_32BIT_SIZE < e->addr)
			continue;
		if (new_end - TRAMPOLINE_32BIT_SIZE > bios_start)
			break;
		bios_start = new_end;
		break;
	}
	return bios_start;
}

/*
 * 5-level paging is wanted when the processor has LA57 and the command line
 * does not hold "no5lvl"; a boot without a command line holds no such word.
 */
bool five_level_wanted(u32 max_leaf, u32 leaf7_ecx)
{
	return boot_cmdline_flag("no5lvl") <= 0 && max_leaf >= 7 && (leaf7_ecx & (1U << 16));
}

#ifndef VOREX_HOST_TEST

extern const u8 trampoline_32bit_src[];
extern const u16 trampoline_ljmp_imm_offset;

unsigned long pick_trampoline_address(void)
{
	unsigned long ebda = 0, bios = 0;

	if (efi_environment_kind(boot_params_ptr) == EFI_TYPE_NONE) {
		ebda = *reinterpret_cast<const volatile u16 *>(0x40e) << 4;
		bios = *reinterpret_cast<const volatile u16 *>(0x413) << 10;
	}
	return find_trampoline_end(boot_params_ptr, ebda, bios) - TRAMPOLINE_32BIT_SIZE;
}

/* Saved contents of the trampoline pages; zero-filled area. */
static u8 trampoline_save[TRAMPOLINE_32BIT_SIZE];

void switch_paging_levels(struct boot_params *bp, void *spare_page)
{
	void (*toggle_la57)(void *cr3);
	bool l5_required = false;
	u32 max, a, b, c = 0, d;
	u64 *pgtable;

	sanitize_boot_params(bp);
	boot_params_ptr = bp;

	cpuid_count(0, 0, &max, &b, &c, &d);
	c = 0;
	if (max >= 7)
		cpuid_count(7, 0, &a, &b, &c, &d);
	if (five_level_wanted(max, c)) {
		l5_required = true;
		pgtable_l5_enabled = true;
		pgdir_shift = 48;
		ptrs_per_p4d = 512;
	}
	if (l5_required == !!(read_cr4() & X86_CR4_LA57))
		return;

	trampoline_32bit = pick_trampoline_address();
	memcpy(trampoline_save, reinterpret_cast<void *>(trampoline_32bit), TRAMPOLINE_32BIT_SIZE);
	memset(reinterpret_cast<void *>(trampoline_32bit), 0, TRAMPOLINE_32BIT_SIZE);
	memcpy(reinterpret_cast<u8 *>(trampoline_32bit) + TRAMPOLINE_32BIT_CODE_OFFSET,
	       trampoline_32bit_src, TRAMPOLINE_32BIT_CODE_SIZE);
	/* The far jump back to 64-bit code needs its absolute target. */
	*reinterpret_cast<u32 *>(trampoline_32bit + TRAMPOLINE_32BIT_CODE_OFFSET +
				 trampoline_ljmp_imm_offset) +=
		static_cast<u32>(trampoline_32bit + TRAMPOLINE_32BIT_CODE_OFFSET);

	toggle_la57 = reinterpret_cast<void (*)(void *)>(trampoline_32bit + TRAMPOLINE_32BIT_CODE_OFFSET);
	pgtable = reinterpret_cast<u64 *>(trampoline_32bit);
	if (l5_required) {
		/* 4 -> 5 levels: the current top table becomes the first level-4 table. */
		pgtable[0] = (read_cr3() & 0x000ffffffffff000ULL) | 0x67;
	} else {
		/* 5 -> 4 levels: the level-4 table under entry 0 becomes the top. */
		const u64 *top = reinterpret_cast<const u64 *>(read_cr3() & 0x000ffffffffff000ULL);
		memcpy(pgtable, reinterpret_cast<const void *>(top[0] & 0x000ffffffffff000ULL), 4096);
	}
	toggle_la57(pgtable);

	memcpy(spare_page, pgtable, 4096);
	write_cr3(reinterpret_cast<unsigned long>(spare_page));
	memcpy(reinterpret_cast<void *>(trampoline_32bit), trampoline_save, TRAMPOLINE_32BIT_SIZE);
}

#endif /* !VOREX_HOST_TEST */
}
