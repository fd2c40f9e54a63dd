/* Kernel log: levels, the printing entry points and the log settings. */
#pragma once

#include <cstdarg>
#include <vorex/compiler.h>
#include <vorex/types.h>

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

#define LOGLEVEL_SCHED -2   /* scheduler locks may be held: console output is deferred */
#define LOGLEVEL_DEFAULT -1 /* the default message level */
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

/* The level character of a "\001" prefix pair, or 0 when text has none. */
static inline int printk_get_level(const char *buffer)
{
	if (buffer[0] == KERN_SOH_ASCII && buffer[1]) {
		switch (buffer[1]) {
		case '0' ... '7':
		case 'c':
			return buffer[1];
		}
	}
	return 0;
}

#define CONSOLE_LOGLEVEL_SILENT 0
#define CONSOLE_LOGLEVEL_MIN 1
#define CONSOLE_LOGLEVEL_DEFAULT 7
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15 /* everything reaches the consoles */
#define MESSAGE_LOGLEVEL_DEFAULT 4

/* Console level, default message level, minimum and default console level. */
extern int console_printk[4];
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

extern bool ignore_loglevel;
extern bool printk_time_prefix;
extern bool console_no_auto_verbose;
extern int printk_delay_msec;
extern int printk_suppressed;

/* Raise the console level so that oops and panic output is shown whole. */
static inline void console_verbose(void)
{
	if (console_loglevel && !console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

struct dev_printk_info;

extern "C" {
__printf(1, 2) __cold int _printk(const char *fmt, ...);
__printf(1, 0) int vprintk(const char *fmt, va_list args);
__printf(1, 0) int vprintk_default(const char *fmt, va_list args);
/* Store now, print to consoles later: for callers holding scheduler locks. */
__printf(1, 2) __cold int _printk_deferred(const char *fmt, ...);
__printf(1, 0) int vprintk_deferred(const char *fmt, va_list args);
/* Straight to the early boot console, when one is set. */
__printf(1, 2) void early_printk(const char *fmt, ...);
}

__printf(4, 0) int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info,
				const char *fmt, va_list args);
__printf(4, 0) int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info,
				 const char *fmt, va_list args);

int __printk_ratelimit(const char *func);
#define printk_ratelimit() __printk_ratelimit(__func__)
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);

char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
bool printk_percpu_data_ready(void);
void setup_log_buf(int early);

/* Deferred output and printk-safe sections. */
void __printk_safe_enter(void);
void __printk_safe_exit(void);
void __printk_deferred_enter(void);
void __printk_deferred_exit(void);
bool is_printk_legacy_deferred(void);
void defer_console_output(void);
void wake_up_klogd(void);
void printk_force_console_enter(void);
void printk_force_console_exit(void);
bool is_printk_force_console(void);
void printk_trigger_flush(void);
void printk_legacy_allow_panic_sync(void);

#define printk_deferred_enter() __printk_deferred_enter()
#define printk_deferred_exit() __printk_deferred_exit()

/* The printk CPU-sync lock: one CPU prints a multi-line report at a time. */
int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);
bool is_printk_cpu_sync_owner(void);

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

/* Emergency sections: records are printed at once by the printing CPU. */
void nbcon_cpu_emergency_enter(void);
void nbcon_cpu_emergency_exit(void);
/* Print pending records on non-blocking consoles now (also over an unsafe owner). */
void nbcon_atomic_flush_pending(void);
void nbcon_atomic_flush_unsafe(void);

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)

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

/* Printed the first time this call site runs. */
#define printk_once(fmt, ...)                                            \
	({                                                               \
		static bool __section(".data..once") __print_once;       \
		bool __ret_print_once = !__print_once;                   \
		if (!__print_once) {                                     \
			__print_once = true;                             \
			printk(fmt, ##__VA_ARGS__);                      \
		}                                                        \
		__ret_print_once;                                        \
	})
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
