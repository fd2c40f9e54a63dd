/* Assertions: BUG for the unrecoverable, WARN for the reportable. */
#pragma once

#include <vorex/compiler.h>

extern "C" {
/* Prints the warning banner, the location and the message. */
__cold void __warn(const char *file, int line, const char *fmt, ...) __printf(3, 4);
__cold __noreturn void __bug(const char *file, int line);
}

#define BUG() __bug(__FILE__, __LINE__)
#define BUG_ON(cond)                   \
	do {                           \
		if (unlikely(cond))    \
			BUG();         \
	} while (0)

#define WARN(cond, fmt, ...)                                           \
	({                                                             \
		bool __ret_warn = !!(cond);                            \
		if (unlikely(__ret_warn))                              \
			__warn(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
		__ret_warn;                                            \
	})

#define WARN_ON(cond) WARN(cond, nullptr)

#define WARN_ONCE(cond, fmt, ...)                                      \
	({                                                             \
		static bool __warned;                                  \
		bool __ret_once = !!(cond);                            \
		if (unlikely(__ret_once) && !__warned) {               \
			__warned = true;                               \
			__warn(__FILE__, __LINE__, fmt, ##__VA_ARGS__); \
		}                                                      \
		__ret_once;                                            \
	})

#define WARN_ON_ONCE(cond) WARN_ONCE(cond, nullptr)

#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON(" #cond ")")
