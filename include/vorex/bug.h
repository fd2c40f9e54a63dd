/*
 * Assertions: BUG for the unrecoverable, WARN for the reportable.
 *
 * In the kernel both are a trapping instruction with a bug-table record
 * (asm/bug.h); report_bug turns the trap into the report. A host test build
 * cannot take that trap: there the same macros call the test shim.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/types.h>

struct pt_regs;
struct warn_args;

/* Bug-table record: where the trapping instruction is, and what it means. */
struct bug_entry {
	int bug_addr_disp; /* from this field to the instruction */
	unsigned short flags;
};
static_assert(sizeof(struct bug_entry) == 8);
static_assert(offsetof(struct bug_entry, flags) == 4);

#define BUGFLAG_WARNING		(1 << 0)
#define BUGFLAG_ONCE		(1 << 1)
#define BUGFLAG_DONE		(1 << 2)
#define BUGFLAG_NO_CUT_HERE	(1 << 3) /* the warning printed its own header */
#define BUGFLAG_TAINT(taint)	((taint) << 8)
#define BUG_GET_TAINT(bug)	((bug)->flags >> 8)

/* The taint a warning applies. */
#define BUG_TAINT_WARN 9

enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,
	BUG_TRAP_TYPE_WARN = 1,
	BUG_TRAP_TYPE_BUG = 2,
};

extern "C" {
/* The warning report; file null and line 0 when the caller has none. */
__cold void __warn(const char *file, int line, void *caller, unsigned taint, struct pt_regs *regs,
		   struct warn_args *args);
/* The cut-here line, then the message of a warning that carries one. */
__cold __printf(1, 2) void __warn_printk(const char *fmt, ...);

enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs);
struct bug_entry *find_bug(unsigned long bugaddr);
void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line);
/* Re-arms every warn-once record. */
void generic_bug_clear_once(void);
/* True when the bytes at addr are the bug-trap instruction. */
bool is_valid_bugaddr(unsigned long addr);
}

static inline unsigned long bug_addr(const struct bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}

/* Runs func(...) the first time condition holds at this call site. */
#define DO_ONCE_LITE_IF(condition, func, ...)                                      \
	({                                                                         \
		bool __ret_do_once = !!(condition);                                \
		static bool __section(".data..once") __already_done;               \
		if (unlikely(__ret_do_once && !__already_done)) {                  \
			__already_done = true;                                     \
			func(__VA_ARGS__);                                         \
		}                                                                  \
		unlikely(__ret_do_once);                                           \
	})

#ifdef VOREX_HOST_TEST
extern "C" {
/* The shim counts and prints the warning (once per site for BUGFLAG_ONCE). */
void host_warn_flags(const char *file, int line, unsigned flags, bool *done);
__noreturn void host_bug(const char *file, int line);
}
#define __WARN_FLAGS(flags)                                                       \
	do {                                                                      \
		static bool __host_done;                                          \
		host_warn_flags(__FILE__, __LINE__, BUGFLAG_WARNING | (flags), &__host_done); \
	} while (0)
#define BUG() host_bug(__FILE__, __LINE__)
#else
#include <asm/bug.h>
#define __WARN_FLAGS(flags) _BUG_FLAGS(ASM_UD2, BUGFLAG_WARNING | (flags))
#define BUG()                            \
	do {                             \
		_BUG_FLAGS(ASM_UD2, 0);  \
		__builtin_unreachable(); \
	} while (0)
#endif

#define BUG_ON(condition)                  \
	do {                               \
		if (unlikely(condition))   \
			BUG();             \
	} while (0)

#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(BUG_TAINT_WARN))
#define __WARN_printf(taint, arg...)                                              \
	do {                                                                      \
		__warn_printk(arg);                                               \
		__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(taint));        \
	} while (0)

#define WARN_ON(condition)                                \
	({                                                \
		int __ret_warn_on = !!(condition);        \
		if (unlikely(__ret_warn_on))              \
			__WARN();                         \
		unlikely(__ret_warn_on);                  \
	})

#define WARN(condition, format...)                                  \
	({                                                          \
		int __ret_warn_on = !!(condition);                  \
		if (unlikely(__ret_warn_on))                        \
			__WARN_printf(BUG_TAINT_WARN, format);      \
		unlikely(__ret_warn_on);                            \
	})

#define WARN_ON_ONCE(condition)                                                         \
	({                                                                              \
		int __ret_warn_on = !!(condition);                                      \
		if (unlikely(__ret_warn_on))                                            \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(BUG_TAINT_WARN));     \
		unlikely(__ret_warn_on);                                                \
	})

#define WARN_ONCE(condition, format...) DO_ONCE_LITE_IF(condition, WARN, 1, format)

#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON(" #cond ")")
