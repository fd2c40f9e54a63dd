/*
 * Exception-table sorting and searching. Entries are self-relative, so
 * moving one means correcting its offsets by the distance moved. The build
 * sorts the kernel's own table with this same code, compiled for the host.
 */
#include <vorex/bsearch.h>
#include <vorex/extable.h>
#include <vorex/sort.h>

extern "C" int cmp_ex_sort(const void *a, const void *b)
{
	const struct exception_table_entry *x = static_cast<const exception_table_entry *>(a);
	const struct exception_table_entry *y = static_cast<const exception_table_entry *>(b);
	unsigned long xi = ex_insn_addr(x), yi = ex_insn_addr(y);

	if (xi > yi)
		return 1;
	if (xi < yi)
		return -1;
	return 0;
}

extern "C" void swap_ex(void *a, void *b, int size)
{
	struct exception_table_entry *x = static_cast<exception_table_entry *>(a);
	struct exception_table_entry *y = static_cast<exception_table_entry *>(b);
	struct exception_table_entry tmp;
	int delta = (int)((char *)b - (char *)a);

	tmp = *x;
	x->insn = y->insn + delta;
	y->insn = tmp.insn - delta;
	x->fixup = y->fixup + delta;
	y->fixup = tmp.fixup - delta;
	x->data = y->data;
	y->data = tmp.data;
}

extern "C" void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish)
{
	sort(start, finish - start, sizeof(struct exception_table_entry), cmp_ex_sort, swap_ex);
}

extern "C" int cmp_ex_search(const void *key, const void *elt)
{
	const struct exception_table_entry *e = static_cast<const exception_table_entry *>(elt);
	unsigned long k = *static_cast<const unsigned long *>(key);
	unsigned long addr = ex_insn_addr(e);

	if (k > addr)
		return 1;
	if (k < addr)
		return -1;
	return 0;
}

extern "C" const struct exception_table_entry *search_extable(const struct exception_table_entry *base,
							      const size_t num, unsigned long value)
{
	return static_cast<const exception_table_entry *>(
		bsearch(&value, base, num, sizeof(struct exception_table_entry), cmp_ex_search));
}
