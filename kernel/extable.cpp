/*
 * The kernel's exception table and the predicates that tell kernel code
 * from anything else. Only the image exists: no modules, kprobes slots or
 * BPF programs bring tables or text of their own.
 */
#include <vorex/extable.h>
#include <vorex/printk.h>
#include <vorex/start_kernel.h>

extern "C" char _stext[], _etext[], _sinittext[], _einittext[];

/*
 * The build sorts the table and clears this word in the image; it stays set
 * only when an image was linked without that step.
 */
u32 main_extable_sort_needed = 1;

extern "C" void __init sort_main_extable(void)
{
	size_t num = __stop___ex_table - __start___ex_table;

	if (main_extable_sort_needed && num) {
		printk(KERN_NOTICE "Sorting __ex_table...\n");
		auto *start = const_cast<exception_table_entry *>(__start___ex_table);
		sort_extable(start, start + num);
	}
}

extern "C" const struct exception_table_entry *search_kernel_exception_table(unsigned long addr)
{
	return search_extable(__start___ex_table, __stop___ex_table - __start___ex_table, addr);
}

extern "C" const struct exception_table_entry *search_exception_tables(unsigned long addr)
{
	return search_kernel_exception_table(addr);
}

static bool is_kernel_text(unsigned long addr)
{
	return addr >= (unsigned long)_stext && addr < (unsigned long)_etext;
}

static bool is_kernel_inittext(unsigned long addr)
{
	return addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext;
}

extern "C" bool notrace core_kernel_text(unsigned long addr)
{
	if (is_kernel_text(addr))
		return true;
	return system_state < SYSTEM_FREEING_INITMEM && is_kernel_inittext(addr);
}

extern "C" bool kernel_text_address(unsigned long addr)
{
	return core_kernel_text(addr);
}

/* Init text counts even after it is freed, so boot-time traces still resolve. */
extern "C" bool __kernel_text_address(unsigned long addr)
{
	if (kernel_text_address(addr))
		return true;
	return is_kernel_inittext(addr);
}

extern "C" bool func_ptr_is_kernel_text(void *ptr)
{
	return core_kernel_text((unsigned long)ptr);
}
