// The kernel log: storing messages as ring-buffer records, their text
// forms, the log buffer, console registration, the console lock and the
// legacy console output.
#define pr_fmt(fmt) "printk: " fmt

#include <asm/irqflags.h>
#include <trace/events/printk.h>
#include <asm/special_insns.h>
#include <vorex/bug.h>
#include <vorex/cmdline.h>
#include <vorex/console.h>
#include <vorex/debug_locks.h>
#include <vorex/errno.h>
#include <vorex/init.h>
#include <vorex/irq_work.h>
#include <vorex/jiffies.h>
#include <vorex/list.h>
#include <vorex/memblock.h>
#include <vorex/panic.h>
#include <vorex/percpu.h>
#include <vorex/preempt.h>
#include <vorex/printk.h>
#include <vorex/ratelimit.h>
#include <vorex/sched.h>
#include <vorex/sched/clock.h>
#include <vorex/semaphore.h>
#include <vorex/smp.h>
#include <vorex/spinlock.h>
#include <vorex/sprintf.h>
#include <vorex/start_kernel.h>
#include <vorex/string.h>

#include "console_cmdline.h"
#include "internal.h"
#include "printk_seams.h"

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,
	MESSAGE_LOGLEVEL_DEFAULT,
	CONSOLE_LOGLEVEL_MIN,
	CONSOLE_LOGLEVEL_DEFAULT,
};

bool ignore_loglevel;
bool printk_time_prefix = true;
bool console_no_auto_verbose;
int printk_delay_msec;
int printk_suppressed;
int console_msg_format;
bool console_suspend_enabled = true;

bool legacy_consoles_present;
bool nbcon_consoles_present;
bool boot_consoles_present;
bool console_offload_blocked;
bool printer_threads_running;
bool legacy_panic_output_allowed;

struct console *early_console;

// ---------------------------------------------------------------------------
// Settings from the command line.

int __init loglevel(char *str)
{
	int newlevel;

	if (str && get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

int __init ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 1;
}
__setup("ignore_loglevel", ignore_loglevel_setup);

int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = 0;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

int __init console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

// Boolean module parameters of printk ("printk.NAME=value"): "y", "Y",
// "1", "n", "N", "0" as the parameter core takes them; no value means true.
int printk_param_set_bool(const char *val, bool *b)
{
	if (!val) {
		*b = true;
		return 0;
	}
	switch (val[0]) {
	case 'y': case 'Y': case '1':
		if (val[1] && val[1] != '\n')
			break;
		*b = true;
		return 0;
	case 'n': case 'N': case '0':
		if (val[1] && val[1] != '\n')
			break;
		*b = false;
		return 0;
	}
	return -EINVAL;
}

static int __init printk_time_param(char *str) { return printk_param_set_bool(str, &printk_time_prefix) == 0; }
__setup("printk.time=", printk_time_param);
static int __init printk_ignore_loglevel_param(char *str) { return printk_param_set_bool(str, &ignore_loglevel) == 0; }
__setup("printk.ignore_loglevel=", printk_ignore_loglevel_param);
static int __init printk_no_auto_verbose_param(char *str)
{
	return printk_param_set_bool(str, &console_no_auto_verbose) == 0;
}
__setup("printk.console_no_auto_verbose=", printk_no_auto_verbose_param);
static int __init printk_console_suspend_param(char *str)
{
	return printk_param_set_bool(str, &console_suspend_enabled) == 0;
}
__setup("printk.console_suspend=", printk_console_suspend_param);

// ---------------------------------------------------------------------------
// The log buffer.

#define __LOG_BUF_LEN (1U << CONFIG_LOG_BUF_SHIFT)
#define LOG_BUF_LEN_MAX ((u32)1 << 31)
// Extra text per additional possible CPU when the log is sized at boot.
#define __LOG_CPU_MAX_BUF_LEN (1 << 12)
// One quarter of the log at most for a message cut to fit.
#define MAX_LOG_TAKE_PART 4
#define LOG_ALIGN 8

static char *log_buf = __log_buf;
static u32 log_buf_len = __LOG_BUF_LEN;

static bool __printk_percpu_data_ready;

bool printk_percpu_data_ready(void)
{
	return __printk_percpu_data_ready;
}

char *log_buf_addr_get(void)
{
	return log_buf;
}

u32 log_buf_len_get(void)
{
	return log_buf_len;
}

// ---------------------------------------------------------------------------
// Syslog positions.

u64 syslog_cursor_seq;
size_t syslog_cursor_partial;
bool syslog_cursor_time;
struct latched_seq clear_seq;

// Readers take the copy that the counter's low bit selects; a writer moves
// the counter before and after updating each copy.
u64 latched_seq_read_nolock(struct latched_seq *ls)
{
	unsigned long seq;
	u64 val;

	do {
		seq = __atomic_load_n(&ls->latch, __ATOMIC_ACQUIRE);
		val = READ_ONCE(ls->val[seq & 1]);
		__atomic_thread_fence(__ATOMIC_ACQUIRE);
	} while (seq != __atomic_load_n(&ls->latch, __ATOMIC_RELAXED));
	return val;
}

void latched_seq_write(struct latched_seq *ls, u64 val)
{
	__atomic_add_fetch(&ls->latch, 1, __ATOMIC_RELEASE);
	WRITE_ONCE(ls->val[0], val);
	__atomic_add_fetch(&ls->latch, 1, __ATOMIC_RELEASE);
	WRITE_ONCE(ls->val[1], val);
}

// ---------------------------------------------------------------------------
// Text forms of a record.

static size_t print_syslog(unsigned int level, char *buf)
{
	return sprintf(buf, "<%u>", level);
}

static size_t print_time(u64 ts, char *buf)
{
	unsigned long rem_nsec = (unsigned long)(ts % 1000000000);

	return sprintf(buf, "[%5lu.%06lu]", (unsigned long)(ts / 1000000000), rem_nsec / 1000);
}

size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = print_syslog((info->facility << 3) | info->level, buf);
	if (time) {
		len += print_time(info->ts_nsec, buf + len);
		buf[len++] = ' ';
	}
	buf[len] = '\0';
	return len;
}

// Rewrite the record's text in place: every line gets the prefix and ends
// with a newline. Text that does not fit the buffer is cut at a line.
size_t record_print_text(struct printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PRINTK_PREFIX_MAX];
	bool truncated = false;
	size_t prefix_len;
	size_t line_len;
	size_t len = 0;
	char *next;

	// The record may hold more text than the buffer received.
	if (text_len > buf_size)
		text_len = buf_size;

	prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	for (;;) {
		next = static_cast<char *>(memchr(text, '\n', text_len));
		if (next) {
			line_len = next - text;
		} else {
			// A cut text drops its last, partial line.
			if (truncated)
				break;
			line_len = text_len;
		}

		// Room for the prefix, the rest of the text, a newline and
		// the terminator?
		if (len + prefix_len + text_len + 1 + 1 > buf_size) {
			// Not even this line: stop here.
			if (len + prefix_len + line_len + 1 + 1 > buf_size)
				break;
			text_len = buf_size - len - prefix_len - 1 - 1;
			truncated = true;
		}

		memmove(text + prefix_len, text, text_len);
		memcpy(text, prefix, prefix_len);

		len += prefix_len + line_len + 1;
		if (text_len == line_len) {
			// The last line: its newline replaces the terminator.
			text[prefix_len + line_len] = '\n';
			break;
		}

		text += prefix_len + line_len + 1;
		text_len -= line_len + 1;
	}

	if (buf_size > 0)
		r->text_buf[len] = 0;

	return len;
}

size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time)
{
	char prefix[PRINTK_PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);

	// Each line gets the prefix; the last one a newline as well.
	return info->text_len + 1 + line_count * prefix_len;
}

u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time)
{
	struct printk_info info;
	unsigned int line_count;
	size_t len = 0;
	u64 seq;

	// Size of all records from start_seq on.
	for (seq = start_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1) {
		if (info.seq >= max_seq)
			break;
		len += get_record_print_text_size(&info, line_count, syslog, time);
	}

	// Drop the oldest records until the rest fits.
	if (seq < max_seq)
		max_seq = seq;

	for (seq = start_seq; prb_read_valid_info(prb, seq, &info, &line_count); seq = info.seq + 1) {
		if (len <= size || info.seq >= max_seq)
			break;
		len -= get_record_print_text_size(&info, line_count, syslog, time);
	}

	return seq;
}

size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info)
{
	u64 ts_usec = info->ts_nsec / 1000;

	return scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (info->facility << 3) | info->level,
			 (unsigned long long)info->seq, (unsigned long long)ts_usec,
			 info->flags & LOG_CONT ? 'c' : '-', "");
}

static void append_char(char **pp, char *e, char c)
{
	if (*pp < e)
		*(*pp)++ = c;
}

// Control bytes, bytes from 0x7f on and the backslash are escaped as \xNN.
static size_t msg_add_ext_text(char *buf, size_t size, const char *text, size_t text_len, unsigned char endc)
{
	char *p = buf, *e = buf + size;

	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = text[i];

		if (c < ' ' || c >= 127 || c == '\\')
			p += scnprintf(p, e - p, "\\x%02x", c);
		else
			append_char(&p, e, c);
	}
	append_char(&p, e, endc);

	return p - buf;
}

static size_t msg_add_dict_text(char *buf, size_t size, const char *key, const char *val)
{
	size_t val_len = strlen(val);
	size_t len;

	if (!val_len)
		return 0;

	len = msg_add_ext_text(buf, size, "", 0, ' ');
	len += msg_add_ext_text(buf + len, size - len, key, strlen(key), '=');
	len += msg_add_ext_text(buf + len, size - len, val, val_len, '\n');

	return len;
}

size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info)
{
	size_t len = msg_add_ext_text(buf, size, text, text_len, '\n');

	if (!dev_info)
		return len;

	len += msg_add_dict_text(buf + len, size - len, "SUBSYSTEM", dev_info->subsystem);
	len += msg_add_dict_text(buf + len, size - len, "DEVICE", dev_info->device);
	return len;
}

// ---------------------------------------------------------------------------
// Storing messages.

// Nesting of the store path per CPU (per CPU and NMI); global counters
// before the per-CPU areas exist. Four levels at most.
#define PRINTK_MAX_RECURSION 3
static DEFINE_PER_CPU(u8, printk_count);
static u8 printk_count_early;
static DEFINE_PER_CPU(u8, printk_count_nmi);
static u8 printk_count_nmi_early;

static u8 *__printk_recursion_counter(void)
{
	if (in_nmi()) {
		if (printk_percpu_data_ready())
			return this_cpu_ptr(&printk_count_nmi);
		return &printk_count_nmi_early;
	}
	if (printk_percpu_data_ready())
		return this_cpu_ptr(&printk_count);
	return &printk_count_early;
}

static bool printk_enter_irqsave(u8 **recursion_ptr, unsigned long *flags)
{
	local_irq_save(*flags);
	*recursion_ptr = __printk_recursion_counter();
	if (**recursion_ptr > PRINTK_MAX_RECURSION) {
		local_irq_restore(*flags);
		return false;
	}
	(**recursion_ptr)++;
	return true;
}

static void printk_exit_irqrestore(u8 *recursion_ptr, unsigned long flags)
{
	(*recursion_ptr)--;
	local_irq_restore(flags);
}

static inline u32 printk_caller_id(void)
{
	return in_task() ? (u32)task_pid_nr(current) : 0x80000000 + (u32)smp_processor_id();
}

u16 printk_parse_prefix(const char *text, int *level, enum printk_info_flags *flags)
{
	u16 prefix_len = 0;
	int kern_level;

	while (*text) {
		kern_level = printk_get_level(text);
		if (!kern_level)
			break;

		switch (kern_level) {
		case '0' ... '7':
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = kern_level - '0';
			break;
		case 'c':
			if (flags)
				*flags = (enum printk_info_flags)(*flags | LOG_CONT);
		}

		prefix_len += 2;
		text += 2;
	}

	return prefix_len;
}

static u16 printk_sprint(char *text, u16 size, int facility, enum printk_info_flags *flags, const char *fmt,
			 va_list args)
{
	u16 text_len = vscnprintf(text, size, fmt, args);

	// The trailing newline is a flag, not text.
	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags = (enum printk_info_flags)(*flags | LOG_NEWLINE);
	}

	// The level prefix of kernel messages is not text either.
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);

		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}

	trace_console(text, text_len);
	return text_len;
}

static const char trunc_msg[] = "<truncated>";

static void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	// A quarter of the log at most, room for the marker included.
	u32 max_text_len = log_buf_len / MAX_LOG_TAKE_PART;

	if (*text_len > max_text_len)
		*text_len = max_text_len;

	*trunc_msg_len = strlen(trunc_msg);
	if (*text_len >= *trunc_msg_len)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args)
{
	struct prb_reserved_entry e;
	enum printk_info_flags flags = (enum printk_info_flags)0;
	struct printk_record r;
	unsigned long irqflags;
	u16 trunc_msg_len = 0;
	char prefix_buf[8];
	u8 *recursion_ptr;
	u16 reserve_size;
	va_list args2;
	u32 caller_id;
	u16 text_len;
	int ret = 0;
	u64 ts_nsec;

	if (!printk_enter_irqsave(&recursion_ptr, &irqflags))
		return 0;

	ts_nsec = local_clock();
	caller_id = printk_caller_id();

	// Length of the whole message, and its first bytes for the prefix.
	va_copy(args2, args);
	{
		int full = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2) + 1;
		reserve_size = full > PRINTKRB_RECORD_MAX ? PRINTKRB_RECORD_MAX : (u16)full;
	}
	va_end(args2);

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);

	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;

	// Device messages are never continued.
	if (dev_info)
		flags = (enum printk_info_flags)(flags | LOG_NEWLINE);

	if (is_printk_force_console())
		flags = (enum printk_info_flags)(flags | LOG_FORCE_CON);

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTKRB_RECORD_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility, &flags, fmt,
						 args);
			r.info->text_len += text_len;

			if (flags & LOG_FORCE_CON)
				r.info->flags |= LOG_FORCE_CON;

			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}

			ret = text_len;
			goto out;
		}
	}

	// No room for the whole message: cut it and mark it.
	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		truncate_msg(&reserve_size, &trunc_msg_len);

		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = facility;
	r.info->level = level & 7;
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	// A record without its newline stays open for continuations.
	if (!(flags & LOG_NEWLINE))
		prb_commit(&e);
	else
		prb_final_commit(&e);

	ret = text_len + trunc_msg_len;
out:
	printk_exit_irqrestore(recursion_ptr, irqflags);
	return ret;
}

static void printk_delay(void)
{
	if (unlikely(printk_delay_msec)) {
		int m = printk_delay_msec;

		while (m--)
			printk_busy_wait_ms(1);
	}
}

static int console_trylock_spinning(void);

int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args)
{
	struct console_flush_type ft;
	int printed_len;

	if (unlikely(printk_suppressed))
		return 0;

	// During a panic only the panic CPU logs, unless it asked all CPUs
	// for their back-traces.
	if (panic_on_other_cpu() && !panic_triggering_all_cpu_backtrace)
		return 0;

	printk_get_console_flush_type(&ft);

	// The caller may hold scheduler locks: print later.
	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		ft.legacy_offload |= ft.legacy_direct && !console_offload_blocked;
		ft.legacy_direct = false;
	}

	printk_delay();

	printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();

	if (ft.nbcon_offload)
		nbcon_kthreads_wake();

	if (ft.legacy_direct) {
		// Try the lock, or take it over from its owner; whoever holds
		// it prints this record too.
		if (!panic_on_other_cpu() && console_trylock_spinning())
			console_unlock();
	}

	if (ft.legacy_offload)
		defer_console_output();
	else if (!console_offload_blocked)
		wake_up_klogd();

	// Work queued here or before (in NMI context or a printk-safe
	// section) runs now at the latest.
	irq_work_run_seam();

	return printed_len;
}

extern "C" int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

extern "C" int vprintk(const char *fmt, va_list args)
{
	return vprintk_default(fmt, args);
}

extern "C" int _printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);

	return r;
}

extern "C" int vprintk_deferred(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

extern "C" int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_deferred(fmt, args);
	va_end(args);

	return r;
}

extern "C" void early_printk(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	int n;

	if (!early_console)
		return;

	va_start(ap, fmt);
	n = vscnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);

	early_console->write(early_console, buf, n);
}

// The shared rate limit of printk_ratelimit(): 10 messages per 5 seconds.
static DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);

int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long elapsed = jiffies - *caller_jiffies;

	if (*caller_jiffies && elapsed <= msecs_to_jiffies(interval_msecs))
		return false;

	*caller_jiffies = jiffies;
	return true;
}

// ---------------------------------------------------------------------------
// Growing the log at boot.

static unsigned long new_log_buf_len __initdata;
static struct printk_ringbuffer printk_rb_dynamic;
static char setup_text_buf[PRINTKRB_RECORD_MAX] __initdata;

static unsigned int ilog2_ul(unsigned long v)
{
	return 63 - __builtin_clzl(v);
}

static u64 roundup_pow_of_two_u64(u64 v)
{
	return v <= 1 ? 1 : (u64)1 << (64 - __builtin_clzll(v - 1));
}

// Request a log of at least size bytes (a power of two; 2 GiB at most).
static void __init log_buf_len_update(u64 size)
{
	if (size > (u64)LOG_BUF_LEN_MAX) {
		size = (u64)LOG_BUF_LEN_MAX;
		pr_err("log_buf over 2G is not supported.\n");
	}

	if (size)
		size = roundup_pow_of_two_u64(size);
	if (size > log_buf_len)
		new_log_buf_len = (unsigned long)size;
}

int __init log_buf_len_setup(char *str)
{
	u64 size;

	if (!str)
		return -EINVAL;

	size = memparse(str, &str);
	log_buf_len_update(size);
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

static void __init log_buf_add_cpu(void)
{
	unsigned int cpu_extra;

	// Systems with one possible CPU keep the default.
	if (num_possible_cpus() <= 1)
		return;

	cpu_extra = (num_possible_cpus() - 1) * __LOG_CPU_MAX_BUF_LEN;

	// Only worth it when the extra exceeds half of the default log.
	if (cpu_extra <= __LOG_BUF_LEN / 2)
		return;

	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", __LOG_CPU_MAX_BUF_LEN);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);

	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

static void __init set_percpu_data_ready(void)
{
	__printk_percpu_data_ready = true;
}

// Copy one record into the new ring; the text space it takes there.
static unsigned int __init add_to_rb(struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_reserved_entry e;
	struct printk_record dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);

	if (!prb_reserve(&e, rb, &dest_r))
		return 0;

	memcpy(&dest_r.text_buf[0], &r->text_buf[0], r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));

	prb_final_commit(&e);

	return prb_record_text_space(&e);
}

static void print_log_buf_usage_stats(void)
{
	size_t meta_data_size = (log_buf_len >> PRB_AVGBITS) * (sizeof(struct prb_desc) + sizeof(struct printk_info));

	pr_info("log buffer data + meta data: %u + %zu = %zu bytes\n", log_buf_len, meta_data_size,
		log_buf_len + meta_data_size);
}

void __init setup_log_buf(int early)
{
	struct printk_info *new_infos;
	unsigned int new_descs_count;
	struct prb_desc *new_descs;
	struct printk_info info;
	struct printk_record r;
	unsigned int text_size;
	size_t new_descs_size;
	size_t new_infos_size;
	unsigned long flags;
	char *new_log_buf;
	unsigned int free;
	u64 seq;

	// The late call comes after the per-CPU areas are set up.
	if (!early)
		set_percpu_data_ready();

	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();

	if (!new_log_buf_len) {
		if (!early)
			print_log_buf_usage_stats();
		return;
	}

	new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("new_log_buf_len: %lu too small\n", new_log_buf_len);
		goto out;
	}

	new_log_buf = static_cast<char *>(memblock_alloc(new_log_buf_len, LOG_ALIGN));
	if (unlikely(!new_log_buf)) {
		pr_err("log_buf_len: %lu text bytes not available\n", new_log_buf_len);
		goto out;
	}

	new_descs_size = new_descs_count * sizeof(struct prb_desc);
	new_descs = static_cast<struct prb_desc *>(memblock_alloc(new_descs_size, LOG_ALIGN));
	if (unlikely(!new_descs)) {
		pr_err("log_buf_len: %zu desc bytes not available\n", new_descs_size);
		goto err_free_log_buf;
	}

	new_infos_size = new_descs_count * sizeof(struct printk_info);
	new_infos = static_cast<struct printk_info *>(memblock_alloc(new_infos_size, LOG_ALIGN));
	if (unlikely(!new_infos)) {
		pr_err("log_buf_len: %zu info bytes not available\n", new_infos_size);
		goto err_free_descs;
	}

	prb_rec_init_rd(&r, &info, &setup_text_buf[0], sizeof(setup_text_buf));

	prb_init(&printk_rb_dynamic, new_log_buf, ilog2_ul(new_log_buf_len), new_descs, ilog2_ul(new_descs_count),
		 new_infos);

	local_irq_save(flags);

	log_buf_len = new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;

	free = __LOG_BUF_LEN;
	for (seq = 0; prb_read_valid(&printk_rb_static, seq, &r); seq = r.info->seq + 1) {
		text_size = add_to_rb(&printk_rb_dynamic, &r);
		if (text_size > free)
			free = 0;
		else
			free -= text_size;
	}

	prb = &printk_rb_dynamic;

	local_irq_restore(flags);

	// Records that arrived on other CPUs while the copy ran.
	for (; prb_read_valid(&printk_rb_static, seq, &r); seq = r.info->seq + 1)
		add_to_rb(&printk_rb_dynamic, &r);

	if (seq != prb_next_seq(&printk_rb_static)) {
		pr_err("dropped %llu messages\n", (unsigned long long)(prb_next_seq(&printk_rb_static) - seq));
	}

	print_log_buf_usage_stats();
	pr_info("early log buf free: %u(%u%%)\n", free, (free * 100) / __LOG_BUF_LEN);
	return;

err_free_descs:
	memblock_free(new_descs, new_descs_size);
err_free_log_buf:
	memblock_free(new_log_buf, new_log_buf_len);
out:
	print_log_buf_usage_stats();
}

// ---------------------------------------------------------------------------
// The console lock.

static DEFINE_SEMAPHORE(console_sem, 1);

// Someone holds the console lock; its holder may reschedule while printing.
static int console_lock_held;
static int console_may_resched;

// Hand-over: the task printing with the lock right now, and whether a CPU
// spins to take the lock over from it.
static raw_spinlock_t console_owner_lock = __RAW_SPIN_LOCK_UNLOCKED(console_owner_lock);
static struct task_struct *console_lock_owner;
static bool console_lock_waiter;

// The semaphore is taken and released with interrupts off and in a
// printk-safe section, so that messages of the semaphore code itself do
// not recurse into the console lock.
static int __down_trylock_console_sem(void)
{
	unsigned long flags;
	int lock_failed;

	printk_safe_enter_irqsave(flags);
	lock_failed = down_trylock(&console_sem);
	printk_safe_exit_irqrestore(flags);

	return lock_failed;
}

static void __up_console_sem(void)
{
	unsigned long flags;

	printk_safe_enter_irqsave(flags);
	up(&console_sem);
	printk_safe_exit_irqrestore(flags);
}

void console_lock(void)
{
	// Another CPU is panicking: it prints.
	while (panic_on_other_cpu())
		printk_sleep_ms(1000);

	down(&console_sem);
	console_lock_held = 1;
	console_may_resched = 1;
}

int console_trylock(void)
{
	if (panic_on_other_cpu())
		return 0;
	if (__down_trylock_console_sem())
		return 0;
	console_lock_held = 1;
	console_may_resched = 0;
	return 1;
}

int is_console_locked(void)
{
	return console_lock_held;
}

void console_conditional_schedule(void)
{
	if (console_may_resched)
		cond_resched();
}

static void __console_unlock(void)
{
	console_lock_held = 0;
	__up_console_sem();
}

// The printing task announces itself so that a CPU storing a message can
// take the lock over after the current record.
static void console_lock_spinning_enable(void)
{
	// No owner slot during a panic: the panic CPU prints alone.
	if (panic_in_progress())
		return;

	raw_spin_lock(&console_owner_lock);
	console_lock_owner = current;
	raw_spin_unlock(&console_owner_lock);
}

// Clears the owner slot; with a waiter spinning, hands the lock over
// (releasing the console read lock) and returns 1.
static int console_lock_spinning_disable_and_check(int cookie)
{
	int waiter;

	if (panic_in_progress())
		return 0;

	raw_spin_lock(&console_owner_lock);
	waiter = READ_ONCE(console_lock_waiter);
	console_lock_owner = nullptr;
	raw_spin_unlock(&console_owner_lock);

	if (!waiter)
		return 0;

	// The waiter now holds the console lock.
	WRITE_ONCE(console_lock_waiter, false);
	console_srcu_read_unlock(cookie);
	return 1;
}

// Try the console lock; if it is held by a printing task on another CPU,
// spin until that task hands it over.
static int console_trylock_spinning(void)
{
	struct task_struct *owner = nullptr;
	bool waiter;
	bool spin = false;
	unsigned long flags;

	if (console_trylock())
		return 1;

	if (panic_in_progress())
		return 0;

	printk_safe_enter_irqsave(flags);

	raw_spin_lock(&console_owner_lock);
	owner = READ_ONCE(console_lock_owner);
	waiter = READ_ONCE(console_lock_waiter);
	if (!waiter && owner && owner != current) {
		WRITE_ONCE(console_lock_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);

	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return 0;
	}

	while (READ_ONCE(console_lock_waiter))
		cpu_relax();

	printk_safe_exit_irqrestore(flags);

	// The previous owner may have been allowed to reschedule; we are not.
	console_may_resched = 0;
	return 1;
}

// ---------------------------------------------------------------------------
// Flush type and formatting one record for a console.

// Legacy consoles outside a panic: printed directly, or offloaded when the
// caller must not print.
static void legacy_flush_type(struct console_flush_type *ft)
{
	if (legacy_consoles_present || boot_consoles_present) {
		if (!is_printk_legacy_deferred())
			ft->legacy_direct = true;
		else if (!console_offload_blocked)
			ft->legacy_offload = true;
	}
}

void printk_get_console_flush_type(struct console_flush_type *ft)
{
	*ft = {};

	switch (nbcon_get_default_prio()) {
	case NBCON_PRIO_NORMAL:
		if (nbcon_consoles_present && !boot_consoles_present) {
			if (printer_threads_running && !console_offload_blocked)
				ft->nbcon_offload = true;
			else
				ft->nbcon_atomic = true;
		}

		legacy_flush_type(ft);
		break;

	case NBCON_PRIO_EMERGENCY:
		if (nbcon_consoles_present && !boot_consoles_present)
			ft->nbcon_atomic = true;

		legacy_flush_type(ft);
		break;

	case NBCON_PRIO_PANIC:
		if (nbcon_consoles_present && !boot_consoles_present)
			ft->nbcon_atomic = true;

		// Never offloaded in a panic.
		if (legacy_consoles_present || boot_consoles_present) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;

			if (ft->nbcon_atomic && !legacy_panic_output_allowed)
				ft->legacy_direct = false;
		}
		break;

	default:
		WARN_ON_ONCE(1);
		break;
	}
}

static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

bool printk_get_next_message(struct printk_message *pmsg, u64 seq, bool is_extended, bool may_suppress)
{
	struct printk_buffers *pbufs = pmsg->pbufs;
	const size_t scratchbuf_sz = sizeof(pbufs->scratchbuf);
	const size_t outbuf_sz = sizeof(pbufs->outbuf);
	char *scratchbuf = &pbufs->scratchbuf[0];
	char *outbuf = &pbufs->outbuf[0];
	struct printk_info info;
	struct printk_record r;
	size_t len = 0;
	bool force_con;

	// The extended form escapes the text: read it into the scratch
	// buffer and build the line in the output buffer.
	if (is_extended)
		prb_rec_init_rd(&r, &info, scratchbuf, scratchbuf_sz);
	else
		prb_rec_init_rd(&r, &info, outbuf, outbuf_sz);

	if (!prb_read_valid(prb, seq, &r))
		return false;

	pmsg->seq = r.info->seq;
	pmsg->dropped = r.info->seq - seq;
	force_con = r.info->flags & LOG_FORCE_CON;

	// Below the console level: nothing to print, but the record counts.
	if (may_suppress && !force_con && suppress_message_printing(r.info->level))
		goto out;

	if (is_extended) {
		len = info_print_ext_header(outbuf, outbuf_sz, r.info);
		len += msg_print_ext_body(outbuf + len, outbuf_sz - len, &r.text_buf[0], r.info->text_len,
					  &r.info->dev_info);
	} else {
		len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time_prefix);
	}
out:
	pmsg->outbuf_len = len;
	return true;
}

// Put a notice in front of the formatted record, cutting the record so
// that both fit into the output buffer with its terminator.
static __printf(2, 3) void console_prepend_message(struct printk_message *pmsg, const char *fmt, ...)
{
	struct printk_buffers *pbufs = pmsg->pbufs;
	const size_t scratchbuf_sz = sizeof(pbufs->scratchbuf);
	const size_t outbuf_sz = sizeof(pbufs->outbuf);
	char *scratchbuf = &pbufs->scratchbuf[0];
	char *outbuf = &pbufs->outbuf[0];
	va_list args;
	size_t len;

	va_start(args, fmt);
	len = vscnprintf(scratchbuf, scratchbuf_sz, fmt, args);
	va_end(args);

	if (pmsg->outbuf_len + len >= outbuf_sz) {
		pmsg->outbuf_len = outbuf_sz - (len + 1);
		outbuf[pmsg->outbuf_len] = 0;
	}

	memmove(outbuf + len, outbuf, pmsg->outbuf_len + 1);
	memcpy(outbuf, scratchbuf, len);
	pmsg->outbuf_len += len;
}

void console_prepend_dropped(struct printk_message *pmsg, unsigned long dropped)
{
	console_prepend_message(pmsg, "** %lu printk messages dropped **\n", dropped);
}

void console_prepend_replay(struct printk_message *pmsg)
{
	console_prepend_message(pmsg, "** replaying previous printk message **\n");
}

// ---------------------------------------------------------------------------
// Legacy printing.

// One pair of buffers for the legacy loop, under the console lock.
static struct printk_buffers printk_shared_pbufs;

bool console_is_usable(struct console *con, short flags, bool use_atomic)
{
	if (!(flags & CON_ENABLED))
		return false;

	if (flags & CON_SUSPENDED)
		return false;

	if (flags & CON_NBCON) {
		if (use_atomic) {
			if (!con->write_atomic)
				return false;
		} else {
			if (!con->write_thread)
				return false;
		}
	} else {
		if (!con->write)
			return false;
	}

	if (!printk_cpu_online(raw_smp_processor_id()) && !(flags & CON_ANYTIME))
		return false;

	return true;
}

// Print one record on a legacy console; false when nothing was left.
// *handover: the console lock went to a waiting CPU (and the console
// read lock was released).
static bool console_emit_next_record(struct console *con, bool *handover, int cookie)
{
	bool is_extended = console_srcu_read_flags(con) & CON_EXTENDED;
	char *outbuf = &printk_shared_pbufs.outbuf[0];
	struct printk_message pmsg = {
		.pbufs = &printk_shared_pbufs,
	};
	unsigned long flags;

	*handover = false;

	if (!printk_get_next_message(&pmsg, con->seq, is_extended, true))
		return false;

	con->dropped += pmsg.dropped;

	// Suppressed: just move on.
	if (pmsg.outbuf_len == 0) {
		con->seq = pmsg.seq + 1;
		return true;
	}

	if (con->dropped && !is_extended) {
		console_prepend_dropped(&pmsg, con->dropped);
		con->dropped = 0;
	}

	printk_safe_enter_irqsave(flags);
	console_lock_spinning_enable();

	con->write(con, outbuf, pmsg.outbuf_len);

	con->seq = pmsg.seq + 1;

	*handover = console_lock_spinning_disable_and_check(cookie);
	printk_safe_exit_irqrestore(flags);
	return true;
}

// Print every pending record on every usable console, round by round.
// Returns whether any console was usable; false also on a hand-over or a
// panic on another CPU. *next_seq: the highest next record of all consoles.
static bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	struct console_flush_type ft;
	bool any_usable = false;
	bool any_progress;
	int cookie;

	*next_seq = 0;
	*handover = false;

	do {
		any_progress = false;

		printk_get_console_flush_type(&ft);

		cookie = console_srcu_read_lock();
		for_each_console(con) {
			short flags = console_srcu_read_flags(con);
			u64 printk_seq;
			bool progress;

			// Non-blocking consoles print by themselves.
			if ((flags & CON_NBCON) && (ft.nbcon_atomic || ft.nbcon_offload))
				continue;

			if (!console_is_usable(con, flags, !do_cond_resched))
				continue;
			any_usable = true;

			if (flags & CON_NBCON) {
				progress = nbcon_legacy_emit_next_record(con, handover, cookie, !do_cond_resched);
				printk_seq = nbcon_seq_read(con);
			} else {
				progress = console_emit_next_record(con, handover, cookie);
				printk_seq = con->seq;
			}

			// The lock is the waiter's now; the read lock was released.
			if (*handover)
				return false;

			if (printk_seq > *next_seq)
				*next_seq = printk_seq;

			if (!progress)
				continue;
			any_progress = true;

			// The panic CPU takes over the consoles.
			if (panic_on_other_cpu())
				goto abandon;

			if (do_cond_resched)
				cond_resched();
		}
		console_srcu_read_unlock(cookie);
	} while (any_progress);

	return any_usable;

abandon:
	console_srcu_read_unlock(cookie);
	return false;
}

void console_unlock(void)
{
	struct console_flush_type ft;
	bool do_cond_resched;
	bool handover;
	bool flushed;
	u64 next_seq;

	// Legacy printing is not allowed from here: just release.
	printk_get_console_flush_type(&ft);
	if (!ft.legacy_direct) {
		__console_unlock();
		return;
	}

	do_cond_resched = console_may_resched;

	do {
		console_may_resched = 0;

		flushed = console_flush_all(do_cond_resched, &next_seq, &handover);
		if (!handover)
			__console_unlock();

		if (!flushed)
			break;

		// A record stored just before the release would be left
		// unprinted: look again, and print it if the lock is free.
	} while (prb_read_valid(prb, next_seq, nullptr) && !panic_on_other_cpu() && console_trylock());
}

int __console_trylock_unlocked(void)
{
	return console_trylock();
}

// ---------------------------------------------------------------------------
// Waiting for the consoles.

bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress)
{
	unsigned long timeout_jiffies = msecs_to_jiffies(timeout_ms);
	unsigned long remaining_jiffies = timeout_jiffies;
	struct console_flush_type ft;
	u64 last_diff = 0;
	u64 printk_seq;
	short flags;
	int cookie;
	u64 diff;
	u64 seq;

	// Nobody can wait before the scheduler runs.
	if (system_state < SYSTEM_SCHEDULING)
		return false;

	seq = prb_next_reserve_seq(prb);

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.legacy_direct) {
		console_lock();
		console_unlock();
	}

	for (;;) {
		unsigned long begin_jiffies;
		unsigned long slept_jiffies;

		diff = 0;

		// Positions change under the console lock only.
		console_lock();

		cookie = console_srcu_read_lock();
		for_each_console(c) {
			if (con && con != c)
				continue;

			flags = console_srcu_read_flags(c);

			// Unusable consoles cannot make progress.
			if (!console_is_usable(c, flags, true) && !console_is_usable(c, flags, false))
				continue;

			if (flags & CON_NBCON)
				printk_seq = nbcon_seq_read(c);
			else
				printk_seq = c->seq;

			if (printk_seq < seq)
				diff += seq - printk_seq;
		}
		console_srcu_read_unlock(cookie);

		if (diff != last_diff && reset_on_progress)
			remaining_jiffies = timeout_jiffies;

		console_unlock();

		if (diff == 0 || remaining_jiffies == 0)
			break;

		begin_jiffies = jiffies;
		printk_sleep_ms(1);
		slept_jiffies = jiffies - begin_jiffies;

		remaining_jiffies -= slept_jiffies < remaining_jiffies ? slept_jiffies : remaining_jiffies;

		last_diff = diff;
	}

	return (diff == 0);
}

bool pr_flush(int timeout_ms, bool reset_on_progress)
{
	return __pr_flush(nullptr, timeout_ms, reset_on_progress);
}

// ---------------------------------------------------------------------------
// Console-wide operations.

void console_unblank(void)
{
	bool found_unblank = false;
	int cookie;

	cookie = console_srcu_read_lock();
	for_each_console(c) {
		short flags = console_srcu_read_flags(c);

		if (flags & CON_SUSPENDED)
			continue;

		if ((flags & CON_ENABLED) && c->unblank) {
			found_unblank = true;
			break;
		}
	}
	console_srcu_read_unlock(cookie);
	if (!found_unblank)
		return;

	// During an oops only try the lock: its holder may be stuck.
	if (oops_in_progress) {
		if (in_nmi())
			return;
		if (down_trylock(&console_sem) != 0)
			return;
		console_lock_held = 1;
		console_may_resched = 0;
	} else {
		console_lock();
	}

	console_may_resched = 0;

	cookie = console_srcu_read_lock();
	for_each_console(c) {
		short flags = console_srcu_read_flags(c);

		if (flags & CON_SUSPENDED)
			continue;

		if ((flags & CON_ENABLED) && c->unblank)
			c->unblank();
	}
	console_srcu_read_unlock(cookie);

	console_unlock();

	if (!oops_in_progress)
		pr_flush(1000, true);
}

struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	int cookie;

	// The lock keeps drivers from going away under us.
	console_lock();

	cookie = console_srcu_read_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_srcu_read_unlock(cookie);

	console_unlock();
	return driver;
}

void console_suspend(struct console *console)
{
	__pr_flush(console, 1000, true);
	console_list_lock();
	console_srcu_write_flags(console, console->flags & ~CON_ENABLED);
	console_list_unlock();

	// Nobody may still print on it when this returns.
	synchronize_console_srcu();
}

void console_resume(struct console *console)
{
	struct console_flush_type ft;
	bool is_nbcon;

	console_list_lock();
	console_srcu_write_flags(console, console->flags | CON_ENABLED);
	is_nbcon = console->flags & CON_NBCON;
	console_list_unlock();

	synchronize_console_srcu();

	printk_get_console_flush_type(&ft);
	if (is_nbcon && ft.nbcon_offload)
		nbcon_kthread_wake(console);
	else if (ft.legacy_offload)
		defer_console_output();

	__pr_flush(console, 1000, true);
}

void console_suspend_all(void)
{
	if (console_suspend_enabled)
		pr_info("Suspending console(s) (use no_console_suspend to debug)\n");

	// Flush first: once deferral is blocked nothing would print it.
	pr_flush(1000, true);

	console_list_lock();
	WRITE_ONCE(console_offload_blocked, true);
	if (console_suspend_enabled) {
		for_each_console(con)
			console_srcu_write_flags(con, con->flags | CON_SUSPENDED);
	}
	console_list_unlock();

	if (console_suspend_enabled)
		synchronize_console_srcu();
}

void console_resume_all(void)
{
	struct console_flush_type ft;

	console_list_lock();
	WRITE_ONCE(console_offload_blocked, false);
	if (console_suspend_enabled) {
		for_each_console(con)
			console_srcu_write_flags(con, con->flags & ~CON_SUSPENDED);
	}
	console_list_unlock();

	if (console_suspend_enabled)
		synchronize_console_srcu();

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();
	if (ft.legacy_offload)
		defer_console_output();
	else
		wake_up_klogd();

	pr_flush(1000, true);
}

// Every console starts again at the oldest record.
static void __console_rewind_all(void)
{
	u64 seq = prb_first_valid_seq(prb);
	int cookie;

	cookie = console_srcu_read_lock();
	for_each_console(c) {
		if (c->flags & CON_NBCON)
			nbcon_seq_force(c, seq);
		else
			c->seq = seq;
	}
	console_srcu_read_unlock(cookie);
}

void console_try_replay_all(void)
{
	struct console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (console_trylock()) {
		__console_rewind_all();
		if (ft.nbcon_atomic)
			nbcon_atomic_flush_pending();
		if (ft.nbcon_offload)
			nbcon_kthreads_wake();
		if (ft.legacy_offload)
			defer_console_output();
		// Prints the legacy consoles.
		console_unlock();
	}
}

void console_flush_on_panic(enum con_flush_mode mode)
{
	struct console_flush_type ft;
	bool handover;
	u64 next_seq;

	// The panic CPU prints even though another CPU may hold the lock.
	console_may_resched = 0;

	if (mode == CONSOLE_REPLAY_ALL)
		__console_rewind_all();

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();

	// Legacy consoles after the non-blocking ones, once allowed.
	if (legacy_panic_output_allowed)
		console_flush_all(false, &next_seq, &handover);
}

void printk_legacy_allow_panic_sync(void)
{
	struct console_flush_type ft;

	legacy_panic_output_allowed = true;

	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct) {
		if (console_trylock())
			console_unlock();
	}
}

void printk_trigger_flush(void)
{
	struct console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();
	if (ft.legacy_direct) {
		if (console_trylock())
			console_unlock();
	}
	if (ft.legacy_offload)
		defer_console_output();
}

// CPU hot-plug ("printk:online", "printk:dead"): print what the CPU left.
int console_cpu_notify(unsigned int cpu)
{
	struct console_flush_type ft;

	if (!printk_cpus_frozen()) {
		printk_get_console_flush_type(&ft);
		if (ft.nbcon_atomic)
			nbcon_atomic_flush_pending();
		if (ft.legacy_direct) {
			if (console_trylock())
				console_unlock();
		}
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Console registration.

HLIST_HEAD(console_list);
bool keep_bootcon;

int __init keep_bootcon_setup(char *str)
{
	keep_bootcon = true;
	pr_info("debug: skip boot console de-registration.\n");
	return 1;
}
__setup("keep_bootcon", keep_bootcon_setup);

void console_srcu_write_flags(struct console *con, short flags)
{
	WRITE_ONCE(con->flags, flags);
}

static struct console *console_first(void)
{
	return hlist_entry_safe(console_list.first, &console::node);
}

static bool console_is_registered_locked(const struct console *con)
{
	return !hlist_unhashed(&con->node);
}

#define con_printk(lvl, con, fmt, ...)                                                         \
	printk(lvl pr_fmt("%s%sconsole [%s%d] " fmt), ((con)->flags & CON_NBCON) ? "" : "legacy ", \
	       ((con)->flags & CON_BOOT) ? "boot" : "", (con)->name, (con)->index, ##__VA_ARGS__)

static void try_enable_default_console(struct console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;

	if (console_call_setup(newcon, nullptr) != 0)
		return;

	newcon->flags |= CON_ENABLED;

	if (newcon->device)
		newcon->flags |= CON_CONSDEV;
}

// Where a new console starts printing.
static u64 get_init_console_seq(struct console *newcon, bool bootcon_registered)
{
	bool handover;
	u64 init_seq;

	if (newcon->flags & (CON_PRINTBUFFER | CON_BOOT)) {
		// What syslog has not consumed yet.
		syslog_state_lock();
		init_seq = syslog_cursor_seq;
		syslog_state_unlock();
	} else {
		// Only new records; but if boot consoles are about to go,
		// first let them print what is pending so that nothing is
		// lost between the two.
		init_seq = prb_next_seq(prb);

		if (bootcon_registered && !keep_bootcon) {
			console_lock();
			if (!console_flush_all(true, &init_seq, &handover)) {
				if (handover)
					console_lock();

				init_seq = prb_next_seq(prb);
				for_each_console(con) {
					u64 seq;

					if (!(con->flags & CON_BOOT) || !(con->flags & CON_ENABLED))
						continue;

					if (con->flags & CON_NBCON)
						seq = nbcon_seq_read(con);
					else
						seq = con->seq;

					if (seq < init_seq)
						init_seq = seq;
				}
			}
			console_unlock();
		}
	}

	return init_seq;
}

static int unregister_console_locked(struct console *console);

void register_console(struct console *newcon)
{
	bool use_device_lock = (newcon->flags & CON_NBCON) && newcon->write_atomic;
	bool bootcon_registered = false;
	bool realcon_registered = false;
	unsigned long flags = 0;
	u64 init_seq;
	int err;

	console_list_lock();

	for_each_console(con) {
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			goto unlock;

		if (con->flags & CON_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}

	// Boot consoles come first or not at all.
	if ((newcon->flags & CON_BOOT) && realcon_registered) {
		pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		goto unlock;
	}

	if (newcon->flags & CON_NBCON) {
		if (!nbcon_alloc(newcon))
			goto unlock;
	}

	// Without preferred consoles the first console with a TTY wins, and
	// a boot console gives way to any other.
	if (preferred_entry < 0) {
		if (hlist_empty(&console_list) || !console_first()->device || console_first()->flags & CON_BOOT)
			try_enable_default_console(newcon);
	}

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);

	// Not wanted, or a Braille console (never used for log output).
	if (err || newcon->flags & CON_BRL) {
		if (newcon->flags & CON_NBCON)
			nbcon_free(newcon);
		goto unlock;
	}

	// The log already went out on the boot console.
	if (bootcon_registered && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV))
		newcon->flags &= ~CON_PRINTBUFFER;

	newcon->dropped = 0;
	init_seq = get_init_console_seq(newcon, bootcon_registered);

	if (newcon->flags & CON_NBCON) {
		nbcon_consoles_present = true;
		nbcon_seq_force(newcon, init_seq);
	} else {
		legacy_consoles_present = true;
		newcon->seq = init_seq;
	}

	if (newcon->flags & CON_BOOT)
		boot_consoles_present = true;

	if (use_device_lock)
		newcon->device_lock(newcon, &flags);

	// The preferred console heads the list; others follow it.
	if (hlist_empty(&console_list)) {
		newcon->flags |= CON_CONSDEV;
		__atomic_thread_fence(__ATOMIC_RELEASE);
		hlist_add_head(&newcon->node, &console_list);
	} else if (newcon->flags & CON_CONSDEV) {
		console_srcu_write_flags(console_first(), console_first()->flags & ~CON_CONSDEV);
		__atomic_thread_fence(__ATOMIC_RELEASE);
		hlist_add_head(&newcon->node, &console_list);
	} else {
		__atomic_thread_fence(__ATOMIC_RELEASE);
		hlist_add_behind(&newcon->node, console_list.first);
	}

	if (use_device_lock)
		newcon->device_unlock(newcon, flags);

	con_printk(KERN_INFO, newcon, "enabled\n");

	// The first real console ends the boot consoles.
	if (bootcon_registered && ((newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV) && !keep_bootcon) {
		for_each_console_safe(con) {
			if (con->flags & CON_BOOT)
				unregister_console_locked(con);
		}
	}

	printk_kthreads_check_locked();
unlock:
	console_list_unlock();
}

static int unregister_console_locked(struct console *console)
{
	bool use_device_lock = (console->flags & CON_NBCON) && console->write_atomic;
	bool found_legacy_con = false;
	bool found_nbcon_con = false;
	bool found_boot_con = false;
	unsigned long flags = 0;
	int res = 0;

	con_printk(KERN_INFO, console, "disabled\n");

	if (!console_is_registered_locked(console))
		res = -ENODEV;
	else if (console_is_usable(console, console->flags, true))
		__pr_flush(console, 1000, true);

	// Disable it in any case.
	console_srcu_write_flags(console, console->flags & ~CON_ENABLED);

	if (res < 0)
		return res;

	if (use_device_lock)
		console->device_lock(console, &flags);

	hlist_del_init(&console->node);

	if (use_device_lock)
		console->device_unlock(console, flags);

	// The new head becomes the preferred console.
	if (!hlist_empty(&console_list) && console->flags & CON_CONSDEV)
		console_srcu_write_flags(console_first(), console_first()->flags | CON_CONSDEV);

	// No output path may still use it.
	synchronize_console_srcu();

	for_each_console(c) {
		if (c->flags & CON_BOOT)
			found_boot_con = true;
		if (c->flags & CON_NBCON)
			found_nbcon_con = true;
		else
			found_legacy_con = true;
	}
	if (!found_boot_con)
		boot_consoles_present = false;
	if (!found_legacy_con)
		legacy_consoles_present = false;
	if (!found_nbcon_con)
		nbcon_consoles_present = false;

	if (console->flags & CON_NBCON)
		nbcon_free(console);

	if (console->exit)
		res = console->exit(console);

	printk_kthreads_check_locked();

	return res;
}

int unregister_console(struct console *console)
{
	int res;

	console_list_lock();
	res = unregister_console_locked(console);
	console_list_unlock();

	return res;
}

void console_force_preferred_locked(struct console *con)
{
	struct console *cur_pref_con;

	if (!console_is_registered_locked(con))
		return;

	cur_pref_con = console_first();

	// Already preferred?
	if (cur_pref_con == con)
		return;

	hlist_del_init(&con->node);

	// Readers must not see it twice or miss the list.
	synchronize_console_srcu();

	con->flags |= CON_CONSDEV;
	WARN_ON(!con->device);

	// Only the new head has CON_CONSDEV.
	console_srcu_write_flags(cur_pref_con, cur_pref_con->flags & ~CON_CONSDEV);
	__atomic_thread_fence(__ATOMIC_RELEASE);
	hlist_add_head(&con->node, &console_list);
}

// Late in boot: boot consoles that live in boot-only memory must go
// before that memory is released.
int __init printk_late_init(void)
{
	console_list_lock();
	for_each_console_safe(con) {
		if (!(con->flags & CON_BOOT))
			continue;

		if (init_section_contains(con, sizeof(*con)) ||
		    init_section_contains(reinterpret_cast<void *>(con->write), 0) ||
		    init_section_contains(reinterpret_cast<void *>(con->read), 0) ||
		    init_section_contains(reinterpret_cast<void *>(con->device), 0) ||
		    init_section_contains(reinterpret_cast<void *>(con->unblank), 0) ||
		    init_section_contains(con->data, 0)) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console_locked(con);
		}
	}
	console_list_unlock();
	return 0;
}
