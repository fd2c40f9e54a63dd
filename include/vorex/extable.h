/* Exception-table lookup and the kernel-text predicates. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>
#include <asm/extable.h>

extern "C" {
/* The kernel image's table. */
extern const struct exception_table_entry __start___ex_table[], __stop___ex_table[];
/* Set until the table is known sorted; the build clears it in the image. */
extern u32 main_extable_sort_needed;

int cmp_ex_sort(const void *a, const void *b);
int cmp_ex_search(const void *key, const void *elt);
void swap_ex(void *a, void *b, int size);
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
const struct exception_table_entry *search_extable(const struct exception_table_entry *base, const size_t num,
						   unsigned long value);

void sort_main_extable(void);
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
const struct exception_table_entry *search_exception_tables(unsigned long addr);

bool core_kernel_text(unsigned long addr);
bool kernel_text_address(unsigned long addr);
bool __kernel_text_address(unsigned long addr);
bool func_ptr_is_kernel_text(void *ptr);
}
