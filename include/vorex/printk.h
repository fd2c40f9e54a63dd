/* Kernel log: levels and the printing entry points. */
#pragma once

#include <cstdarg>
#include <vorex/compiler.h>

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

extern "C" {
__printf(1, 2) int printk(const char *fmt, ...);
__printf(1, 0) int vprintk(const char *fmt, va_list args);
/* Straight to the early boot console, when one is set. */
__printf(1, 2) void early_printk(const char *fmt, ...);
}

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) ((void)0)

/* Panic and oops support. */
/* Non-zero once panic has finished: every further message is dropped. */
extern int suppress_printk;
/* Raise the console level so that everything is printed. */
void console_verbose(void);
/* Let legacy consoles print synchronously during a panic. */
void printk_legacy_allow_panic_sync(void);
/* Emergency sections of this CPU: records are flushed at once. */
void nbcon_cpu_emergency_enter(void);
void nbcon_cpu_emergency_exit(void);
void nbcon_atomic_flush_pending(void);
void nbcon_atomic_flush_unsafe(void);

/* The printk CPU-synchronisation token: re-entrant on its owner CPU. */
int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);

#define printk_cpu_sync_get_irqsave(flags)            \
	for (;;) {                                     \
		local_irq_save(flags);                 \
		if (__printk_cpu_sync_try_get())       \
			break;                         \
		local_irq_restore(flags);              \
		__printk_cpu_sync_wait();              \
	}

#define printk_cpu_sync_put_irqrestore(flags)  \
	do {                                   \
		__printk_cpu_sync_put();       \
		local_irq_restore(flags);      \
	} while (0)

/* Stored at once, printed later: safe under scheduler locks. */
extern "C" __printf(1, 2) int _printk_deferred(const char *fmt, ...);
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)
/* Grow the log buffer as "log_buf_len=" asks: early from boot memory, or
 * later from the page allocator. */
void setup_log_buf(int early);
/* Wake the log daemon's readers. */
void wake_up_klogd(void);

/* Printk-safe and deferred sections: records stored, console output deferred. */
void __printk_safe_enter(void);
void __printk_safe_exit(void);
void __printk_deferred_enter(void);
void __printk_deferred_exit(void);
#define printk_deferred_enter() __printk_deferred_enter()
#define printk_deferred_exit() __printk_deferred_exit()
/* Whether this context must leave legacy console output to IRQ work. */
bool is_printk_legacy_deferred(void);
/* Queue deferred console output and a reader wake-up. */
void defer_console_output(void);
bool is_printk_cpu_sync_owner(void);
/* While entered, new records are printed whatever their level. */
void printk_force_console_enter(void);
void printk_force_console_exit(void);
bool is_printk_force_console(void);
