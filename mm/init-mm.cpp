// The kernel's own address space.
#include <asm/pgtable.h>
#include <vorex/init.h>
#include <vorex/mm_types.h>

struct mm_struct init_mm = {
	.pgd = swapper_pg_dir,
	.pgtables_bytes = { 0 },
	.page_table_lock = __SPIN_LOCK_UNLOCKED(init_mm.page_table_lock),
};

void __init setup_initial_init_mm(void *start_code, void *end_code, void *end_data, void *brk)
{
	init_mm.start_code = reinterpret_cast<unsigned long>(start_code);
	init_mm.end_code = reinterpret_cast<unsigned long>(end_code);
	init_mm.end_data = reinterpret_cast<unsigned long>(end_data);
	init_mm.brk = reinterpret_cast<unsigned long>(brk);
}
