/* Panic, taint and warning policy. */
#pragma once

#include <cstdarg>
#include <vorex/compiler.h>
#include <vorex/notifier.h>

struct pt_regs;

#define TAINT_PROPRIETARY_MODULE 0
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_TEST 18
#define TAINT_FWCTL 19
#define TAINT_FLAGS_COUNT 20
#define TAINT_FLAGS_MAX ((1UL << TAINT_FLAGS_COUNT) - 1)

/* Whether adding a taint leaves lock debugging trustworthy. */
enum lockdep_ok {
	LOCKDEP_STILL_OK = 0,
	LOCKDEP_NOW_UNRELIABLE = 1,
};

struct taint_flag {
	char c_true;  /* letter when set */
	char c_false; /* letter when clear */
	bool module;  /* may also be recorded per module */
	const char *desc;
};

extern const struct taint_flag taint_flags[TAINT_FLAGS_COUNT];

#define PANIC_CPU_INVALID -1

extern int panic_timeout;
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned int warn_limit;
extern unsigned long panic_print;
extern bool panic_console_replay;
extern bool crash_kexec_post_notifiers;
extern int pause_on_oops;
extern int oops_all_cpu_backtrace;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nouser;
extern bool panic_triggering_all_cpu_backtrace;
extern long (*panic_blink)(int state);
extern struct atomic_notifier_head panic_notifier_list;

extern "C" {
__printf(1, 2) __cold __noreturn void panic(const char *fmt, ...);
__printf(1, 0) __cold __noreturn void vpanic(const char *fmt, va_list args);
}
void nmi_panic(struct pt_regs *regs, const char *msg);
bool panic_try_start(void);
void panic_reset(void);
extern "C" {
/* A panic is in progress (some CPU owns it). */
bool panic_in_progress(void);
/* This CPU handles the panic. */
bool panic_on_this_cpu(void);
/* A panic is in progress and another CPU handles it. */
bool panic_on_other_cpu(void);
}
__noreturn void panic_smp_self_stop(void);

void add_taint(unsigned flag, enum lockdep_ok lockdep_ok);
bool test_taint(unsigned flag);
unsigned long get_taint(void);
const char *print_tainted(void);
const char *print_tainted_verbose(void);

void check_panic_on_warn(const char *origin);
void oops_enter(void);
void oops_exit(void);
bool oops_may_print(void);

/* Boot keys (early): "oops=" and "panic_on_taint=". */
int oops_setup(char *s);
int panic_on_taint_setup(char *s);
/* Boot key "panic_sys_info=": the panic_print mask by report names. */
int setup_panic_sys_info(char *buf);
/* The "panic_print" parameter's store. */
int panic_print_set(const char *val, unsigned long *store);

/* The message of a warning that carries one. */
struct warn_args {
	const char *fmt;
	va_list args;
};

#define CUT_HERE "------------[ cut here ]------------\n"

/* Prints "Kernel Offset: disabled" on panic; registered by setup_arch. */
extern struct notifier_block kernel_offset_notifier;
