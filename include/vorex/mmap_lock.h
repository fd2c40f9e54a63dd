/* The address-space lock of an mm (readers and writers). */
#pragma once

struct mm_struct;

/* Take the lock for reading without waiting: true when taken. */
bool mmap_read_trylock(struct mm_struct *mm);
void mmap_read_unlock(struct mm_struct *mm);
