/*
 * Run a piece of code once per call site. The first caller runs it under a
 * global lock; the site's done flag then keeps everyone else out, and the
 * site's static branch is switched off later from process context so that
 * later callers skip even the lock.
 */
#pragma once

#include <vorex/compiler.h>
#include <vorex/jump_label.h>

struct module;

#ifndef THIS_MODULE
/* Code built into the kernel belongs to no module. */
#define THIS_MODULE ((struct module *)nullptr)
#endif

extern "C" {
/* Atomic context: true, with the global spin lock held and interrupts saved, when the body must run. */
[[nodiscard]] bool __do_once_start(bool *done, unsigned long *flags);
void __do_once_done(bool *done, struct static_key_true *once_key, unsigned long *flags, struct module *mod);

/* The same for code that may sleep, serialised by the global sleeping lock. */
[[nodiscard]] bool __do_once_sleepable_start(bool *done);
void __do_once_sleepable_done(bool *done, struct static_key_true *once_key, struct module *mod);

/* Switch the call site's branch off from a work item. */
void once_disable_jump(struct static_key_true *key, struct module *mod);
}

/* Calls func(args...) the first time this call site is reached; true for the caller that ran it. */
#define DO_ONCE(func, ...)                                                                     \
	({                                                                                     \
		bool ___ret = false;                                                           \
		static bool ___done = false;                                                   \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                                    \
		if (static_branch_unlikely(&___once_key)) {                                    \
			unsigned long ___flags;                                                \
			___ret = __do_once_start(&___done, &___flags);                         \
			if (unlikely(___ret)) {                                                \
				func(__VA_ARGS__);                                             \
				__do_once_done(&___done, &___once_key, &___flags, THIS_MODULE); \
			}                                                                      \
		}                                                                              \
		___ret;                                                                        \
	})

/* The same for a func that may sleep. */
#define DO_ONCE_SLEEPABLE(func, ...)                                                         \
	({                                                                                   \
		bool ___ret = false;                                                         \
		static bool ___done = false;                                                 \
		static DEFINE_STATIC_KEY_TRUE(___once_key);                                  \
		if (static_branch_unlikely(&___once_key)) {                                  \
			___ret = __do_once_sleepable_start(&___done);                        \
			if (unlikely(___ret)) {                                              \
				func(__VA_ARGS__);                                           \
				__do_once_sleepable_done(&___done, &___once_key, THIS_MODULE); \
			}                                                                    \
		}                                                                            \
		___ret;                                                                      \
	})
