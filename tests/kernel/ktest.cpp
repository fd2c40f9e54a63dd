// The test image's case runner: walks the ".ktest_cases" table at the end of
// boot, runs the cases the "ktest=" boot word selects, prints a line per case
// and a summary, and ends QEMU through its debug-exit port.
#include <asm/io.h>
#include <vorex/cmdline.h>
#include <vorex/printk.h>
#include <vorex/sprintf.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "ktest.h"

extern const struct ktest_case __start_ktest_cases[], __stop_ktest_cases[];

// QEMU's isa-debug-exit device: writing v ends QEMU with status 2*v+1.
static constexpr unsigned short KTEST_EXIT_PORT = 0xf4;

static const struct ktest_case *ktest_current;
static bool ktest_current_failed;

static void ktest_first_failure(const char *file, int line, const char *check, const char *values)
{
	if (ktest_current_failed)
		return;
	ktest_current_failed = true;
	printk("FAIL %s: %s:%d %s%s\n", ktest_current ? ktest_current->name : "?", file, line, check,
	       values);
}

extern "C" void ktest_fail(const char *file, int line, const char *check)
{
	ktest_first_failure(file, line, check, "");
}

// Counts, sizes and error numbers in decimal; addresses and masks in
// hexadecimal.
static void ktest_format_value(char *buf, size_t size, long long v)
{
	if (v > -65536 && v < (1ll << 32))
		snprintf(buf, size, "%lld", v);
	else
		snprintf(buf, size, "0x%llx", (unsigned long long)v);
}

extern "C" void ktest_fail_eq(const char *file, int line, const char *check, long long a, long long b)
{
	char va[24], vb[24], values[64];
	ktest_format_value(va, sizeof(va), a);
	ktest_format_value(vb, sizeof(vb), b);
	snprintf(values, sizeof(values), " (%s vs %s)", va, vb);
	ktest_first_failure(file, line, check, values);
}

// The value of the last "ktest=" word of the command line, or nullptr.
static char ktest_cmdline[COMMAND_LINE_SIZE];

static const char *ktest_selection(void)
{
	const char *sel = nullptr;
	strscpy(ktest_cmdline, saved_cmdline ? saved_cmdline : boot_cmdline);
	char *args = ktest_cmdline;
	while (*args == ' ')
		args++;
	while (*args) {
		char *param, *val;
		args = next_arg(args, &param, &val);
		if (strcmp(param, "ktest") == 0)
			sel = val ? val : "";
	}
	return sel;
}

// A case runs when a prefix of the comma list starts its name; a fatal or
// on-request case only when a prefix is its whole name. Without a list every
// other case runs.
bool ktest_selected(const struct ktest_case *tc, const char *sel)
{
	bool fatal = tc->flags & (KTEST_FATAL | KTEST_ON_REQUEST);
	if (!sel)
		return !fatal;
	size_t name_len = strlen(tc->name);
	for (;;) {
		const char *end = strchrnul(sel, ',');
		size_t len = end - sel;
		if (len <= name_len && strncmp(tc->name, sel, len) == 0 && (!fatal || len == name_len))
			return true;
		if (!*end)
			return false;
		sel = end + 1;
	}
}

// Cases run in name order (then table order), whatever order the link gave
// the table: the same selection prints the same lines.
static bool ktest_before(const struct ktest_case *a, const struct ktest_case *b)
{
	int c = strcmp(a->name, b->name);
	return c < 0 || (c == 0 && a < b);
}

static const struct ktest_case *ktest_next(const struct ktest_case *prev)
{
	const struct ktest_case *next = nullptr;
	for (const struct ktest_case *tc = __start_ktest_cases; tc < __stop_ktest_cases; tc++)
		if ((!prev || ktest_before(prev, tc)) && (!next || ktest_before(tc, next)))
			next = tc;
	return next;
}

extern "C" void run_boot_tests(void)
{
	const char *sel = ktest_selection();
	unsigned int passed = 0, failed = 0;

	for (const struct ktest_case *tc = nullptr; (tc = ktest_next(tc));) {
		if (!ktest_selected(tc, sel))
			continue;
		ktest_current = tc;
		ktest_current_failed = false;
		tc->fn();
		if (ktest_current_failed) {
			failed++;
		} else {
			passed++;
			printk("ok %s\n", tc->name);
		}
	}
	ktest_current = nullptr;
	printk("%u passed, %u failed\n", passed, failed);

	outb(failed ? 1 : 0, KTEST_EXIT_PORT);
}
