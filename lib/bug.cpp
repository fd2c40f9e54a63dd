/*
 * The bug table: one record per BUG and WARN site, each pointing at its
 * trapping instruction. The invalid-opcode trap asks report_bug whether the
 * instruction was a warning (report, continue) or a bug (report, kill).
 * Records carry no file or line: the report names the address.
 */
#include <vorex/bug.h>
#include <vorex/ftrace.h>
#include <vorex/panic.h>
#include <vorex/printk.h>

static_assert(BUG_TAINT_WARN == TAINT_WARN);

extern "C" struct bug_entry __start___bug_table[], __stop___bug_table[];

extern "C" void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line)
{
	*file = nullptr;
	*line = 0;
}

/* Image table only: there are no module tables. */
extern "C" struct bug_entry *find_bug(unsigned long bugaddr)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		if (bugaddr == bug_addr(bug))
			return bug;
	return nullptr;
}

static enum bug_trap_type __report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;

	struct bug_entry *bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	const char *file;
	unsigned int line;
	bug_get_file_line(bug, &file, &line);

	disable_trace_on_warning();

	bool warning = bug->flags & BUGFLAG_WARNING;
	bool once = bug->flags & BUGFLAG_ONCE;
	bool done = bug->flags & BUGFLAG_DONE;
	bool no_cut = bug->flags & BUGFLAG_NO_CUT_HERE;

	if (warning && once) {
		if (done)
			return BUG_TRAP_TYPE_WARN;
		/* The only store to the record: no lock needed. */
		bug->flags |= BUGFLAG_DONE;
	}

	if (!no_cut)
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");

	if (warning) {
		__warn(file, line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bugaddr);
	return BUG_TRAP_TYPE_BUG;
}

extern "C" enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	/* RCU watches every context here: no watching section to enter. */
	return __report_bug(bugaddr, regs);
}

extern "C" void generic_bug_clear_once(void)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		bug->flags &= ~BUGFLAG_DONE;
}
