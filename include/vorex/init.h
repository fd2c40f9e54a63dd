/* Boot-only code and data: placed in sections released after start-up. */
#pragma once

#include <vorex/compiler.h>

#define __init __section(".init.text") __cold
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")
#define __exit __section(".exit.text") __cold
/* Code that runs from the load address before the kernel's own mappings exist. */
#define __head __section(".head.text")
#define __ro_after_init __section(".data..ro_after_init")
#define __page_aligned_bss __section(".bss..page_aligned") __aligned(4096)
#define __page_aligned_data __section(".data..page_aligned") __aligned(4096)

/* Boot keys: one record per command-line key, collected by the linker into a
 * boot-only table. Early keys are handled before memory management is up. */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

#define __setup_param(str, unique_id, fn, early)                                        \
	static const char __setup_str_##unique_id[] __initconst = str;                  \
	static const struct obs_kernel_param __setup_##unique_id __used                 \
		__section(".init.setup") __aligned(sizeof(long)) = { __setup_str_##unique_id, fn, early }

#define __setup(str, fn) __setup_param(str, fn, fn, 0)
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

extern const struct obs_kernel_param __setup_start[], __setup_end[];
