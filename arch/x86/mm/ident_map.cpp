/*
 * Identity-style mappings of physical ranges into a page-table tree the
 * caller supplies (virtual = physical + offset), with 2 MiB leaves, or 1 GiB
 * ones where allowed. The kernel and the decompressor compile this one
 * source; the decompressor defines IDENT_MAP_BOOT and the helpers below
 * before including it.
 */
#ifndef IDENT_MAP_BOOT
#include <asm/init.h>
#include <asm/pgtable.h>
#include <vorex/errno.h>

#define IDENT_TOP_T		pgd_t
#define ident_table(e)		((unsigned long *)__va((e) & physical_mask & PAGE_MASK))
#define ident_pa(p)		__pa(p)
#define ident_supported_mask	__supported_pte_mask
#define ident_l5()		pgtable_l5_enabled()
#endif

#define IDENT_PRESENT		0x1UL
#define IDENT_PSE		0x80UL
#define IDENT_NOPTISHADOW	(1UL << 58)	/* kept out of the isolation copy */
#define IDENT_KERNPG_DEFAULT	0x63UL
#define IDENT_PMD_SIZE		(1UL << 21)
#define IDENT_PUD_SIZE		(1UL << 30)
#define IDENT_P4D_SIZE		(1UL << 39)
#define IDENT_PGD_SIZE_L5	(1UL << 48)

/* The next boundary of a span above addr, clipped to end. */
static unsigned long ident_next(unsigned long addr, unsigned long span, unsigned long end)
{
	unsigned long next = (addr & ~(span - 1)) + span;

	return (next > end || next == 0) ? end : next;
}

static unsigned long ident_kernpg(const struct x86_mapping_info *info)
{
	unsigned long f = info->kernpg_flag ? info->kernpg_flag : IDENT_KERNPG_DEFAULT;

	return f & ident_supported_mask;
}

static unsigned long *ident_alloc(struct x86_mapping_info *info)
{
	return static_cast<unsigned long *>(info->alloc_pgt_page(info->context));
}

/* 2 MiB leaves into every slot that is not present. */
static void ident_pmd_init(struct x86_mapping_info *info, unsigned long *pmd_page, unsigned long addr,
			   unsigned long end)
{
	for (addr &= ~(IDENT_PMD_SIZE - 1); addr < end; addr += IDENT_PMD_SIZE) {
		unsigned long *pmd = pmd_page + ((addr >> 21) & 511);

		if (*pmd & IDENT_PRESENT)
			continue;
		*pmd = (addr - info->offset) | info->page_flag;
	}
}

static int ident_pud_init(struct x86_mapping_info *info, unsigned long *pud_page, unsigned long addr,
			  unsigned long end)
{
	for (unsigned long next; addr < end; addr = next) {
		unsigned long *pud = pud_page + ((addr >> 30) & 511);
		unsigned long *pmd;

		next = ident_next(addr, IDENT_PUD_SIZE, end);

		if ((*pud & IDENT_PRESENT) && (*pud & IDENT_PSE))
			continue;

		if (info->direct_gbpages && !(addr & (IDENT_PUD_SIZE - 1)) && !(next & (IDENT_PUD_SIZE - 1)) &&
		    !(*pud & IDENT_PRESENT)) {
			*pud = (addr - info->offset) | info->page_flag;
			continue;
		}

		if (*pud & IDENT_PRESENT) {
			ident_pmd_init(info, ident_table(*pud), addr, next);
			continue;
		}
		pmd = ident_alloc(info);
		if (!pmd)
			return -ENOMEM;
		ident_pmd_init(info, pmd, addr, next);
		*pud = ident_pa(pmd) | ident_kernpg(info);
	}
	return 0;
}

static int ident_p4d_init(struct x86_mapping_info *info, unsigned long *p4d_page, unsigned long addr,
			  unsigned long end)
{
	for (unsigned long next; addr < end; addr = next) {
		unsigned long *p4d = p4d_page + ((addr >> 39) & 511);
		unsigned long *pud;
		int result;

		next = ident_next(addr, IDENT_P4D_SIZE, end);

		if (*p4d & IDENT_PRESENT) {
			result = ident_pud_init(info, ident_table(*p4d), addr, next);
			if (result)
				return result;
			continue;
		}
		pud = ident_alloc(info);
		if (!pud)
			return -ENOMEM;
		result = ident_pud_init(info, pud, addr, next);
		/* Linked even when incomplete: the caller frees the whole tree. */
		*p4d = ident_pa(pud) | ident_kernpg(info) | IDENT_NOPTISHADOW;
		if (result)
			return result;
	}
	return 0;
}

/* Map [pstart, pend) + offset; 0, or -ENOMEM with what was built left in
 * place for kernel_ident_mapping_free. */
int kernel_ident_mapping_init(struct x86_mapping_info *info, IDENT_TOP_T *pgd_page, unsigned long pstart,
			      unsigned long pend)
{
	unsigned long *top = reinterpret_cast<unsigned long *>(pgd_page);
	unsigned long addr = pstart + info->offset;
	unsigned long end = pend + info->offset;

	/* Four levels: the p4d level is folded into the top-level table. */
	if (!ident_l5())
		return ident_p4d_init(info, top, addr, end);

	for (unsigned long next; addr < end; addr = next) {
		unsigned long *pgd = top + ((addr >> 48) & 511);
		unsigned long *p4d;
		int result;

		next = ident_next(addr, IDENT_PGD_SIZE_L5, end);

		if (*pgd & IDENT_PRESENT) {
			result = ident_p4d_init(info, ident_table(*pgd), addr, next);
			if (result)
				return result;
			continue;
		}
		p4d = ident_alloc(info);
		if (!p4d)
			return -ENOMEM;
		result = ident_p4d_init(info, p4d, addr, next);
		*pgd = ident_pa(p4d) | ident_kernpg(info) | IDENT_NOPTISHADOW;
		if (result)
			return result;
	}
	return 0;
}

static void ident_free(struct x86_mapping_info *info, unsigned long *page)
{
	info->free_pgt_page(page, info->context);
}

static void ident_free_pud(struct x86_mapping_info *info, unsigned long *pud)
{
	for (int i = 0; i < 512; i++) {
		if (!(pud[i] & IDENT_PRESENT) || (pud[i] & IDENT_PSE))
			continue;
		unsigned long *pmd = ident_table(pud[i]);
		for (int j = 0; j < 512; j++)
			if ((pmd[j] & IDENT_PRESENT) && !(pmd[j] & IDENT_PSE))
				ident_free(info, ident_table(pmd[j]));
		ident_free(info, pmd);
	}
	ident_free(info, pud);
}

/* Free every table of a tree built by kernel_ident_mapping_init, and the
 * top-level page. */
void kernel_ident_mapping_free(struct x86_mapping_info *info, IDENT_TOP_T *pgd_page)
{
	unsigned long *top = reinterpret_cast<unsigned long *>(pgd_page);

	for (int i = 0; i < 512; i++) {
		if (!(top[i] & IDENT_PRESENT))
			continue;
		if (!ident_l5()) {
			ident_free_pud(info, ident_table(top[i]));
			continue;
		}
		unsigned long *p4d = ident_table(top[i]);
		for (int j = 0; j < 512; j++)
			if (p4d[j] & IDENT_PRESENT)
				ident_free_pud(info, ident_table(p4d[j]));
		ident_free(info, p4d);
	}
	ident_free(info, top);
}
