// Bug and exception tables on the real machine: faults fixed up by their
// entries, warnings reported through the trap, non-faulting copies.
#include <asm/msr.h>
#include <asm/setup.h>
#include <asm/trapnr.h>
#include <vorex/bug.h>
#include <vorex/console.h>
#include <vorex/errno.h>
#include <vorex/panic.h>
#include <vorex/extable.h>
#include <vorex/printk.h>
#include <vorex/string.h>
#include <vorex/uaccess.h>

#include "ktest.h"
#include "ktest_console.h"

extern "C" {
long tables_ex_default(const long *p);
long tables_ex_fault(const long *p);
long tables_ex_rdmsr_safe(const long *p, unsigned long halves[2]);
unsigned long long tables_ex_rdmsr(const long *p, unsigned int msr);
long tables_get_efault(const long *p, long *out, long *dx);
}

// Nothing is mapped at the start of the vmalloc area this early.
static const long *unmapped(void)
{
	return reinterpret_cast<const long *>(vmalloc_base + 0x10000);
}

static const long *non_canonical = reinterpret_cast<const long *>(0x8000000000000000UL);

// An MSR no processor has (reading it faults under KVM; software
// emulation reads it as 0 without a fault).
static constexpr unsigned int MISSING_MSR = 0x7fff1234;

// Captures the log while a case runs; counts what it saw.
struct log_capture {
	char buf[32768];
	struct ktest_console kc;

	void start()
	{
		ktest_console_init(&kc, "tables", 0, buf, sizeof(buf) - 1);
		register_console(&kc.con);
	}
	void stop() { unregister_console(&kc.con); }
	int count(const char *text) const
	{
		int n = 0;
		for (const char *p = kc.buf; (p = strstr(p, text)); p += strlen(text))
			n++;
		return n;
	}
};
static struct log_capture cap;

KTEST(tables, extable_sorted_by_the_build)
{
	KT_EXPECT_EQ(main_extable_sort_needed, 0);
	size_t n = __stop___ex_table - __start___ex_table;
	KT_EXPECT(n >= 5);
	for (size_t i = 1; i < n; i++)
		KT_EXPECT(ex_insn_addr(&__start___ex_table[i - 1]) <= ex_insn_addr(&__start___ex_table[i]));
	// The entry of the faulting load (the first instruction), none for the next one.
	unsigned long load = (unsigned long)tables_ex_default;
	KT_EXPECT(search_exception_tables(load) != nullptr);
	KT_EXPECT(search_exception_tables(load + 3) == nullptr);
}

KTEST(tables, extable_fixes_real_faults)
{
	static const long value = 0x1234;

	// Type 1: resume at the continuation.
	KT_EXPECT_EQ(tables_ex_default(&value), 0x1234);
	KT_EXPECT_EQ(tables_ex_default(unmapped()), -1);

	// Type 2: the trap number in ax.
	KT_EXPECT_EQ(tables_ex_fault(&value), 0);
	KT_EXPECT_EQ(tables_ex_fault(unmapped()), X86_TRAP_PF);
	KT_EXPECT_EQ(tables_ex_fault(non_canonical), X86_TRAP_GP);

	// Type 11: -EIO in the named register, both halves 0.
	unsigned long halves[2];
	KT_EXPECT_EQ(tables_ex_rdmsr_safe(unmapped(), halves), -EIO);
	KT_EXPECT_EQ(halves[0], 0);
	KT_EXPECT_EQ(halves[1], 0);

	// Type 17: -EFAULT in ax, dx cleared, nothing stored.
	long out = 7, dx = 0;
	KT_EXPECT_EQ(tables_get_efault(&value, &out, &dx), 0);
	KT_EXPECT_EQ(out, 0x1234);
	KT_EXPECT_EQ(dx, 0x5a5a);
	out = 7;
	KT_EXPECT_EQ(tables_get_efault(unmapped(), &out, &dx), -EFAULT);
	KT_EXPECT_EQ(out, 7);
	KT_EXPECT_EQ(dx, 0);
}

KTEST(tables, unchecked_rdmsr_warns_once)
{
	cap.start();
	// Under KVM the read itself faults; the faulting load that stands for
	// a read makes sure the fix-up runs under emulation too.
	KT_EXPECT_EQ(native_read_msr(MISSING_MSR), 0);
	KT_EXPECT_EQ(tables_ex_rdmsr(unmapped(), MISSING_MSR), 0);
	KT_EXPECT_EQ(tables_ex_rdmsr(unmapped(), MISSING_MSR), 0);
	KT_EXPECT_EQ(native_read_msr(MISSING_MSR), 0);
	cap.stop();
	KT_EXPECT_EQ(cap.count("unchecked MSR access error: RDMSR from 0x7fff1234 at rIP: 0x"), 1);
	KT_EXPECT_EQ(cap.count("unchecked MSR access error"), 1);
}

KTEST(tables, copy_from_kernel_nofault)
{
	static const char src[16] = "fifteen bytes!";
	char dst[16];

	memset(dst, 0, sizeof(dst));
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, src, 15), 0);
	KT_EXPECT(!memcmp(dst, src, 15));
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, src, 0), 0);
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, unmapped(), 8), -EFAULT);
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, reinterpret_cast<void *>(0x1000), 8), -ERANGE);
	KT_EXPECT_EQ(copy_from_kernel_nofault(dst, reinterpret_cast<void *>(0xffffffffff600000UL), 8), -ERANGE);
	KT_EXPECT_EQ(current->pagefault_disabled, 0);

	KT_EXPECT_EQ(copy_to_kernel_nofault(const_cast<long *>(unmapped()), src, 4), -EFAULT);

	char s[8];
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(s, "abcdef", 4), 4);
	KT_EXPECT(!strcmp(s, "abc"));
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(s, "ab", 4), 3);
	KT_EXPECT(!strcmp(s, "ab"));
	KT_EXPECT_EQ(strncpy_from_kernel_nofault(s, unmapped(), 4), -EFAULT);
	KT_EXPECT_EQ(s[0], 0);
}

static noinline bool warn_site(bool cond)
{
	return WARN_ON_ONCE(cond);
}

static noinline bool warn_each(bool cond)
{
	return WARN_ON(cond);
}

KTEST(tables, warn_on_once_reports_once_until_cleared)
{
	static const char warning[] = "WARNING: CPU: 0 PID: 0 at ";
	static const char cut[] = "------------[ cut here ]------------";

	cap.start();
	int fired = 0;
	for (int i = 0; i < 3; i++)
		fired += warn_site(true);
	KT_EXPECT(!warn_site(false));
	int once = cap.count(warning), once_cut = cap.count(cut);
	generic_bug_clear_once();
	for (int i = 0; i < 3; i++)
		fired += warn_site(true);
	int again = cap.count(warning);

	// Every plain WARN_ON reports; WARN prints its message after the cut line.
	warn_each(true);
	warn_each(true);
	int each = cap.count(warning);
	WARN(true, "tables: warning with message %d\n", 8);
	cap.stop();

	KT_EXPECT_EQ(fired, 6);
	KT_EXPECT_EQ(once, 1);
	KT_EXPECT_EQ(once_cut, 1);
	KT_EXPECT_EQ(again, 2);
	KT_EXPECT_EQ(each, 4);
	KT_EXPECT_EQ(cap.count(warning), 5);
	KT_EXPECT_EQ(cap.count(cut), 5);
	KT_EXPECT(test_taint(TAINT_WARN));
	// The cut line, the message and the WARNING line follow each other
	// (each after its time stamp).
	const char *msg = cap.kc.buf ? strstr(cap.kc.buf, "] tables: warning with message 8\n") : nullptr;
	KT_ASSERT(msg);
	const char *line = msg;
	while (line > cap.kc.buf && line[-1] != '\n')
		line--;
	KT_EXPECT(line - cap.kc.buf > (long)sizeof(cut) && !memcmp(line - sizeof(cut), cut, sizeof(cut) - 1));
	const char *next = strchr(msg, '\n') + 1;
	const char *stamp_end = strstr(next, "] ");
	KT_EXPECT(stamp_end && !memchr(next, '\n', stamp_end - next) &&
		  !strncmp(stamp_end + 2, warning, sizeof(warning) - 1));
}

// Boots alone: a BUG ends the boot.
KTEST_FLAGS(tables, bug, KTEST_FATAL)
{
	BUG();
}
