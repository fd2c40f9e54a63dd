// Traps on the real machine: faults resumed by their fix-ups, debug traps
// on the #DB stack, breakpoints claimed by the die chain, NMIs on the NMI
// stack (nested through a fixed-up fault), and the fatal reports.
#include <asm/cpu_entry_area.h>
#include <asm/debugreg.h>
#include <asm/io.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/ptrace.h>
#include <asm/trapnr.h>
#include <vorex/console.h>
#include <vorex/kdebug.h>
#include <vorex/notifier.h>
#include <vorex/panic.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/sched/signal.h>
#include <vorex/smp.h>
#include <vorex/string.h>
#include <vorex/vmalloc.h>

#include "ktest.h"
#include "ktest_console.h"

extern "C" {
long traps_fault_de(void);
long traps_fault_ud(void);
long traps_fault_gp(void);
long traps_fault_pf(const long *p);
unsigned long traps_nmi_spin(volatile u32 *icr, u32 value, const volatile int *flag, int want);
}

static bool on_stack_range(const void *p, const char *begin, size_t size)
{
	const char *c = static_cast<const char *>(p);
	return c >= begin && c < begin + size;
}

// A page that is never mapped: the guard page after a one-page vmalloc area.
static const long *unmapped_kernel_page(void **area)
{
	*area = vmalloc(PAGE_SIZE);
	if (!*area)
		return nullptr;
	return reinterpret_cast<const long *>(static_cast<char *>(*area) + PAGE_SIZE);
}

KTEST(traps, fixups_resume_at_the_recovery_point)
{
	void *area;
	const long *hole = unmapped_kernel_page(&area);
	KT_ASSERT(hole);
	unsigned long taint = get_taint();

	// The trap number in rax, callee-saved registers and rsp as they were.
	KT_EXPECT_EQ(traps_fault_de(), X86_TRAP_DE);
	KT_EXPECT_EQ(traps_fault_ud(), X86_TRAP_UD);
	KT_EXPECT_EQ(traps_fault_gp(), X86_TRAP_GP);
	KT_EXPECT_EQ(traps_fault_pf(hole), X86_TRAP_PF);
	// A fix-up is no oops.
	KT_EXPECT_EQ(get_taint(), taint);
	vfree(area);
}

// Debug traps the die chain sees: the DR6 value handed over, the stack the
// listener ran on, and whether it ran in NMI-like context.
static volatile int db_calls;
static volatile unsigned long db_dr6;
static volatile bool db_on_db_stack, db_in_nmi;

static int db_notify(struct notifier_block *nb, unsigned long val, void *data)
{
	if (val != DIE_DEBUG)
		return NOTIFY_DONE;
	struct die_args *args = static_cast<struct die_args *>(data);
	int here;
	struct cea_exception_stacks *es = this_cpu_read(cea_exception_stacks);

	db_calls = db_calls + 1;
	db_dr6 = *reinterpret_cast<unsigned long *>(args->err);
	db_on_db_stack = es && on_stack_range(&here, es->DB_stack, sizeof(es->DB_stack));
	db_in_nmi = in_nmi();
	return NOTIFY_STOP;
}

static struct notifier_block db_nb = { .notifier_call = db_notify, .next = nullptr, .priority = 0 };

KTEST(traps, kernel_int1_is_ignored_on_the_debug_stack)
{
	register_die_notifier(&db_nb);
	db_calls = 0;

	// A debug trap that leaves DR6 without an event, as the INT1 instruction
	// does (raised here as "int $1": emulators may not implement INT1):
	// nothing to report, execution goes on.
	native_set_debugreg6(DR6_RESERVED);
	asm volatile("int $1" : : : "memory");
	KT_EXPECT_EQ(db_calls, 0);

	// With a breakpoint bit standing in DR6 the same trap reaches the chain,
	// which runs on the #DB stack in NMI-like context.
	native_set_debugreg6(DR6_RESERVED | 1);
	asm volatile("int $1" : : : "memory");
	KT_EXPECT_EQ(db_calls, 1);
	KT_EXPECT_EQ(db_dr6, 1);
	KT_EXPECT(db_on_db_stack);
	KT_EXPECT(db_in_nmi);
	// The handler put DR6 back to its reset value.
	KT_EXPECT_EQ(native_get_debugreg6() & 0xf, 0);

	unregister_die_notifier(&db_nb);
}

extern "C" char traps_int3_after[];
// Written behind the compiler's back (from the trap): volatile.
static volatile int int3_calls, int3_trapnr, int3_signr;
static volatile bool int3_in_nmi;

static int int3_notify(struct notifier_block *nb, unsigned long val, void *data)
{
	struct die_args *args = static_cast<struct die_args *>(data);

	if (val != DIE_INT3 || args->regs->ip != reinterpret_cast<unsigned long>(traps_int3_after))
		return NOTIFY_DONE;
	int3_calls = int3_calls + 1;
	int3_trapnr = args->trapnr;
	int3_signr = args->signr;
	int3_in_nmi = in_nmi();
	return NOTIFY_STOP;
}

static struct notifier_block int3_nb = { .notifier_call = int3_notify, .next = nullptr, .priority = 0 };

static noinline int int3_site(int v)
{
	asm volatile("int3\n"
		     ".globl traps_int3_after\n"
		     "traps_int3_after:\n"
		     : "+r"(v) : : "memory");
	return v + 1;
}

KTEST(traps, int3_claimed_by_a_die_notifier)
{
	register_die_notifier(&int3_nb);
	int3_calls = 0;
	KT_EXPECT_EQ(int3_site(41), 42);
	KT_EXPECT_EQ(int3_calls, 1);
	KT_EXPECT_EQ(int3_trapnr, X86_TRAP_BP);
	KT_EXPECT_EQ(int3_signr, SIGTRAP);
	KT_EXPECT(int3_in_nmi);
	unregister_die_notifier(&int3_nb);
}

/* ---- NMIs sent to this CPU through its local APIC ---- */

static constexpr unsigned long APIC_DEFAULT_BASE = 0xfee00000;
static constexpr u32 LAPIC_ID = 0x20, LAPIC_ICR = 0x300, LAPIC_ICR2 = 0x310;
static constexpr u32 ICR_NMI = 0x400 | 0x4000; // NMI delivery, level asserted

static volatile u32 *apic_mmio;

// The command-register word to write for a self-NMI; nullptr when the APIC
// runs in x2APIC mode (then send_self_nmi writes the MSR itself).
static volatile u32 *self_nmi_icr(void)
{
	if (native_read_msr(MSR_IA32_APICBASE) & X2APIC_ENABLE)
		return nullptr;
	if (!apic_mmio)
		apic_mmio = static_cast<volatile u32 *>(ioremap(APIC_DEFAULT_BASE, PAGE_SIZE));
	apic_mmio[LAPIC_ICR2 / 4] = apic_mmio[LAPIC_ID / 4] & 0xff000000;
	return &apic_mmio[LAPIC_ICR / 4];
}

static void send_self_nmi(void)
{
	volatile u32 *icr = self_nmi_icr();
	if (icr) {
		*icr = ICR_NMI;
	} else {
		unsigned long long id = native_read_msr(0x802);
		native_write_msr(0x830, (id << 32) | ICR_NMI);
	}
}

static volatile int nmi_calls;
static volatile int nmi_depth, nmi_max_depth;
static volatile bool nmi_on_nmi_stack, nmi_nest_via_fault, nmi_warn;
static volatile unsigned long nmi_fault_result;
static void *nmi_hole_area;
static const long *nmi_hole;

static int ktest_nmi_handler(unsigned int type, struct pt_regs *regs)
{
	struct cea_exception_stacks *es = this_cpu_read(cea_exception_stacks);
	int here;

	nmi_depth = nmi_depth + 1;
	if (nmi_depth > nmi_max_depth)
		nmi_max_depth = nmi_depth;
	if (nmi_calls == 0) {
		nmi_on_nmi_stack = es && on_stack_range(&here, es->NMI_stack, sizeof(es->NMI_stack));
		if (nmi_nest_via_fault) {
			// The second NMI waits, blocked; the fault's IRET releases it
			// while this handler still runs.
			send_self_nmi();
			nmi_fault_result = traps_fault_pf(nmi_hole);
		}
		if (nmi_warn)
			WARN(1, "ktest: warning in NMI\n");
	}
	nmi_calls = nmi_calls + 1;
	nmi_depth = nmi_depth - 1;
	return 1;
}

static void nmi_case_start(bool nest, bool warn)
{
	nmi_calls = 0;
	nmi_depth = 0;
	nmi_max_depth = 0;
	nmi_on_nmi_stack = false;
	nmi_nest_via_fault = nest;
	nmi_warn = warn;
	nmi_fault_result = 0;
	register_nmi_handler(NMI_LOCAL, ktest_nmi_handler, 0, "ktest");
}

KTEST(traps, self_nmi_runs_on_the_nmi_stack)
{
	unsigned int before = nmi_count(smp_processor_id());
	nmi_case_start(false, false);

	volatile u32 *icr = self_nmi_icr();
	unsigned long changed = icr ? traps_nmi_spin(icr, ICR_NMI, &nmi_calls, 1) : 0;
	if (!icr) {
		send_self_nmi();
		while (nmi_calls < 1)
			cpu_relax();
	}
	KT_EXPECT_EQ(changed, 0);
	KT_EXPECT_EQ(nmi_calls, 1);
	KT_EXPECT(nmi_on_nmi_stack);
	KT_EXPECT_EQ(nmi_count(smp_processor_id()), before + 1);
	KT_EXPECT_EQ(nmi_stats_of(smp_processor_id())->unknown, 0);
	unregister_nmi_handler(NMI_LOCAL, "ktest");
}

KTEST(traps, nmi_released_by_a_fixed_up_fault_runs_the_handler_twice)
{
	nmi_hole = unmapped_kernel_page(&nmi_hole_area);
	KT_ASSERT(nmi_hole);
	nmi_case_start(true, false);

	volatile u32 *icr = self_nmi_icr();
	KT_ASSERT(icr); // the pattern check needs the memory-mapped command register
	unsigned long changed = traps_nmi_spin(icr, ICR_NMI, &nmi_calls, 2);

	// Interrupted code intact, the fault fixed up inside the first run, the
	// second NMI handled after it (never inside it), and exactly once.
	KT_EXPECT_EQ(changed, 0);
	KT_EXPECT_EQ(nmi_fault_result, X86_TRAP_PF);
	KT_EXPECT_EQ(nmi_max_depth, 1);
	KT_EXPECT_EQ(nmi_calls, 2);
	KT_EXPECT_EQ(nmi_stats_of(smp_processor_id())->unknown, 0);
	unregister_nmi_handler(NMI_LOCAL, "ktest");
	vfree(nmi_hole_area);
}

static char nmi_trace_buf[16384];
static struct ktest_console nmi_trace_con;

// Position of the first line equal to text (after the time stamp), or nullptr.
static const char *find_line(const char *from, const char *text)
{
	size_t n = strlen(text);
	for (const char *p = from; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : nullptr) {
		const char *q = p;
		if (*q == '[') {
			const char *close = strchr(q, ']');
			if (close && close[1] == ' ')
				q = close + 2;
		}
		if (!strncmp(q, text, n) && (q[n] == '\n' || q[n] == '\r'))
			return q;
	}
	return nullptr;
}

KTEST(traps, warn_in_nmi_walks_back_to_the_task_stack)
{
	ktest_console_init(&nmi_trace_con, "ktestnmi", 0, nmi_trace_buf, sizeof(nmi_trace_buf) - 1);
	register_console(&nmi_trace_con.con);
	nmi_case_start(false, true);

	volatile u32 *icr = self_nmi_icr();
	if (icr) {
		traps_nmi_spin(icr, ICR_NMI, &nmi_calls, 1);
	} else {
		send_self_nmi();
		while (nmi_calls < 1)
			cpu_relax();
	}
	// Messages printed in NMI context go out once it is left.
	pr_info("ktest: after the NMI\n");
	unregister_console(&nmi_trace_con.con);
	unregister_nmi_handler(NMI_LOCAL, "ktest");

	const char *text = nmi_trace_buf;
	const char *warn = strstr(text, "ktest: warning in NMI");
	KT_ASSERT(warn);
	const char *nmi = find_line(warn, " <NMI>");
	const char *nmi_end = find_line(nmi, " </NMI>");
	const char *task = find_line(nmi_end, " <TASK>");
	KT_EXPECT(nmi);
	KT_EXPECT(nmi_end);
	KT_EXPECT(task);
}

/* ---- Fatal reports, one boot each ---- */

static void *volatile null_ptr;
static void *volatile noncanonical_ptr = reinterpret_cast<void *>(0xdead000000000000UL);

KTEST_FLAGS(traps, null_read, KTEST_FATAL)
{
	long v;
	asm volatile("movq (%1), %0" : "=r"(v) : "r"(null_ptr) : "memory");
	KT_EXPECT(!v);
}

KTEST_FLAGS(traps, noncanonical_gp, KTEST_FATAL)
{
	long v;
	asm volatile("movq (%1), %0" : "=r"(v) : "r"(noncanonical_ptr) : "memory");
	KT_EXPECT(!v);
}

KTEST_FLAGS(traps, unclaimed_int3, KTEST_FATAL)
{
	asm volatile("int3" : : : "memory");
}

/* ---- NMIs from outside (tests/system/traps injects them) ---- */

// Waits for a key on the PS/2 controller, which the host presses after
// injecting the NMI: the NMI, if it is delivered at all, comes first.
KTEST_FLAGS(traps, wait_nmi, KTEST_ON_REQUEST)
{
	int cpu = smp_processor_id();

	// Nothing left over in the controller's output buffer.
	while (inb(0x64) & 1)
		inb(0x60);

	unsigned int before = nmi_count(cpu);
	pr_info("traps: waiting for NMI\n");
	while (!(inb(0x64) & 1))
		cpu_relax();
	pr_info("traps: NMIs seen: %u\n", nmi_count(cpu) - before);
}

// Runs off the bottom of the NMI stack: the push into the guard page faults,
// delivering that fault faults on the same stack, and the double fault (on
// its own stack) reports the overflow.
static int overflow_nmi_stack(unsigned int type, struct pt_regs *regs)
{
	struct cea_exception_stacks *es = this_cpu_read(cea_exception_stacks);
	asm volatile("movq %0, %%rsp\n\t"
		     "pushq $0\n\t"
		     "pushq $0\n\t"
		     "pushq $0\n\t"
		     : : "r"(es->NMI_stack + 8) : "memory");
	return 1;
}

KTEST_FLAGS(traps, nmi_stack_guard, KTEST_FATAL)
{
	KT_ASSERT(this_cpu_read(cea_exception_stacks));
	register_nmi_handler(NMI_LOCAL, overflow_nmi_stack, 0, "ktest");
	send_self_nmi();
	for (;;)
		cpu_relax();
}
