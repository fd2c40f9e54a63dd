// Translation between cache modes and the PWT/PCD/PAT bits of an entry.
// Until the PAT set-up runs, the four PWT/PCD combinations are all there
// is: WC, WT and WP fall back to UC-.
#include <asm/pgtable_types.h>
#include <vorex/bug.h>

u16 __cachemode2pte_tbl[_PAGE_CACHE_MODE_NUM] = {
	[_PAGE_CACHE_MODE_WB] = 0,
	[_PAGE_CACHE_MODE_WC] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_UC_MINUS] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_UC] = _PAGE_PCD | _PAGE_PWT,
	[_PAGE_CACHE_MODE_WT] = _PAGE_PCD,
	[_PAGE_CACHE_MODE_WP] = _PAGE_PCD,
	[6] = 0,
	[7] = 0,
};

u8 __pte2cachemode_tbl[8] = {
	[__pte2cm_idx(_PAGE_CACHE_MODE_WB)] = _PAGE_CACHE_MODE_WB,
	[__pte2cm_idx(_PAGE_PWT)] = _PAGE_CACHE_MODE_UC_MINUS,
	[__pte2cm_idx(_PAGE_PCD)] = _PAGE_CACHE_MODE_UC_MINUS,
	[__pte2cm_idx(_PAGE_PWT | _PAGE_PCD)] = _PAGE_CACHE_MODE_UC,
	[__pte2cm_idx(_PAGE_PAT)] = _PAGE_CACHE_MODE_WB,
	[__pte2cm_idx(_PAGE_PWT | _PAGE_PAT)] = _PAGE_CACHE_MODE_UC_MINUS,
	[__pte2cm_idx(_PAGE_PCD | _PAGE_PAT)] = _PAGE_CACHE_MODE_UC_MINUS,
	[__pte2cm_idx(_PAGE_PWT | _PAGE_PCD | _PAGE_PAT)] = _PAGE_CACHE_MODE_UC,
};

// Called from the highest slot down, so the lowest slot giving a mode wins.
void update_cache_mode_entry(unsigned int entry, enum page_cache_mode cache)
{
	/* Slot 0 must stay WB: an entry without cache bits is write-back. */
	BUG_ON(!entry && cache != _PAGE_CACHE_MODE_WB);

	__cachemode2pte_tbl[cache] = __cm_idx2pte(entry);
	__pte2cachemode_tbl[entry] = cache;
}

bool x86_has_pat_wp(void)
{
	u16 prot = __cachemode2pte_tbl[_PAGE_CACHE_MODE_WP];

	return __pte2cachemode_tbl[__pte2cm_idx(prot)] == _PAGE_CACHE_MODE_WP;
}
