// Seam: no modules can be loaded yet, so the list is always empty.
#include <vorex/compiler.h>
#include <vorex/module.h>
#include <vorex/printk.h>

__weak void print_modules(void)
{
	printk(KERN_DEFAULT "Modules linked in:");
	pr_cont("\n");
}
