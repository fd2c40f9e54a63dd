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

/* Initcalls: boot-time initialisers run by level. Each level's table holds
 * self-relative 32-bit offsets to its functions (no relocation needed); a
 * level's synchronising entries follow its normal ones, and the root file
 * system's entries follow level fs. */
typedef int (*initcall_t)(void);
typedef int initcall_entry_t;

static inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return reinterpret_cast<initcall_t>(reinterpret_cast<unsigned long>(entry) + *entry);
}

#ifdef VOREX_HOST_TEST
/* Host tests call initialisers themselves. */
#define ___define_initcall(fn, id, sec) static_assert(sizeof(&(fn)) != 0)
#else
/* The entry is emitted by a boot-only stub whose asm names the function's
 * (mangled) symbol through an operand. */
#define ___define_initcall(fn, id, sec)                                                   \
	static __used __init void __initcall_stub_##fn##id(void)                          \
	{                                                                                 \
		asm volatile(".pushsection \"" sec "\", \"a\"\n\t.balign 4\n\t.long %c0 - .\n\t" \
			     ".popsection" : : "i"(fn));                                         \
	}
#endif

#define __define_initcall(fn, id) ___define_initcall(fn, id, ".initcall" #id ".init")

#define early_initcall(fn) __define_initcall(fn, early)
#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define core_initcall_sync(fn) __define_initcall(fn, 1s)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define postcore_initcall_sync(fn) __define_initcall(fn, 2s)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define arch_initcall_sync(fn) __define_initcall(fn, 3s)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define subsys_initcall_sync(fn) __define_initcall(fn, 4s)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define fs_initcall_sync(fn) __define_initcall(fn, 5s)
#define rootfs_initcall(fn) __define_initcall(fn, rootfs)
#define device_initcall(fn) __define_initcall(fn, 6)
#define device_initcall_sync(fn) __define_initcall(fn, 6s)
#define late_initcall(fn) __define_initcall(fn, 7)
#define late_initcall_sync(fn) __define_initcall(fn, 7s)

extern const initcall_entry_t __initcall_start[], __initcall0_start[], __initcall1_start[], __initcall2_start[],
	__initcall3_start[], __initcall4_start[], __initcall5_start[], __initcall6_start[], __initcall7_start[],
	__initcall_end[];

int do_one_initcall(initcall_t fn);
