// The kernel's own address space.
#include <asm/pgtable.h>
#include <vorex/mm_types.h>

struct mm_struct init_mm = {
	.pgd = swapper_pg_dir,
	.pgtables_bytes = { 0 },
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
};
