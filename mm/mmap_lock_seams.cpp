// Seam: address spaces have no reader-writer lock until sleeping
// reader-writer locks exist. No writer can hold the kernel's own: a reader's
// try always succeeds.
#include <vorex/compiler.h>
#include <vorex/mmap_lock.h>

__weak bool mmap_read_trylock(struct mm_struct *mm)
{
	return true;
}

__weak void mmap_read_unlock(struct mm_struct *mm)
{
}
