/*
 * Stand-ins for services the pointer printers call whose subsystems do not
 * exist yet. Each does the least its caller needs and is weak, so the
 * owning subsystem's definition takes over as soon as it is linked.
 */
#include <vorex/compiler.h>
#include <vorex/kallsyms.h>
#include <vorex/time.h>
#include <vorex/clk.h>
#include <vorex/sprintf.h>
#include "vsprintf_internal.h"

/* No symbol table yet: every address is "not found" and prints as 0x%lx. */
static int sprint_address(char *buffer, unsigned long address)
{
	return sprintf(buffer, "0x%lx", address);
}

__weak int sprint_symbol(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_symbol_build_id(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_backtrace(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

__weak int sprint_backtrace_build_id(char *buffer, unsigned long address)
{
	return sprint_address(buffer, address);
}

/* No interrupt-context tracking yet: only task context exists. */
__weak bool kptr_in_irq_context(void)
{
	return false;
}

/* No credentials or capabilities yet: nobody may see raw addresses. */
__weak bool kptr_may_see_raw(void)
{
	return false;
}

/* No clock framework yet: no clock has a name. */
__weak const char *__clk_get_name(const struct clk *clk)
{
	return nullptr;
}

