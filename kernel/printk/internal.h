/* What the printk files share among themselves. */
#pragma once

#include <asm/irqflags.h>
#include <vorex/console.h>
#include <vorex/list.h>
#include <vorex/printk.h>
#include <vorex/types.h>

#include "printk_ringbuffer.h"

/* Text of one record at most, and of the largest formatted line. */
#define PRINTKRB_RECORD_MAX 1024
#define PRINTK_MESSAGE_MAX 2048
/* The syslog and time prefix of a line. */
#define PRINTK_PREFIX_MAX 32

#define LOG_LINE_MAX (PRINTKRB_RECORD_MAX - PRINTK_PREFIX_MAX)

/* Buffers to format one record for output. */
struct printk_buffers {
	char outbuf[PRINTK_MESSAGE_MAX];
	char scratchbuf[PRINTKRB_RECORD_MAX];
};

/* One formatted record. */
struct printk_message {
	struct printk_buffers *pbufs;
	unsigned int outbuf_len;
	u64 seq;
	unsigned long dropped;
};

/* How new records reach the consoles from the current context. */
struct console_flush_type {
	bool nbcon_atomic;
	bool nbcon_offload;
	bool legacy_direct;
	bool legacy_offload;
};

/* Kinds of registered consoles (only set on registration, only cleared on unregistration). */
extern bool legacy_consoles_present;
extern bool nbcon_consoles_present;
extern bool boot_consoles_present;
/* Consoles are suspended for system sleep: no deferred output is queued. */
extern bool console_offload_blocked;
/* Printer threads of non-blocking consoles are in charge. */
extern bool printer_threads_running;
/* Legacy consoles may print during a panic after the non-blocking ones. */
extern bool legacy_panic_output_allowed;

/* bit 0 of console_msg_format: add the syslog prefix on consoles. */
#define MSG_FORMAT_SYSLOG 1
extern int console_msg_format;
extern bool console_suspend_enabled;

void printk_get_console_flush_type(struct console_flush_type *ft);
bool printk_get_next_message(struct printk_message *pmsg, u64 seq, bool is_extended, bool may_suppress);
void console_prepend_dropped(struct printk_message *pmsg, unsigned long dropped);
void console_prepend_replay(struct printk_message *pmsg);

u16 printk_parse_prefix(const char *text, int *level, enum printk_info_flags *flags);
size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf);
size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info);
/* Size of a record's text form (without building it). */
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time);
/* The oldest record from which all records up to max_seq fit into size bytes of text form. */
u64 find_first_fitting_seq(u64 start_seq, u64 max_seq, size_t size, bool syslog, bool time);

/* Syslog positions. */
struct latched_seq {
	unsigned long latch;
	u64 val[2];
};
u64 latched_seq_read_nolock(struct latched_seq *ls);
void latched_seq_write(struct latched_seq *ls, u64 val);
extern struct latched_seq clear_seq;
void syslog_state_lock(void);
void syslog_state_unlock(void);
extern u64 syslog_cursor_seq;
extern size_t syslog_cursor_partial;
extern bool syslog_cursor_time;

/* Console usability for output; use_atomic picks the non-blocking write. */
bool console_is_usable(struct console *con, short flags, bool use_atomic);

static inline short console_srcu_read_flags(const struct console *con)
{
	return READ_ONCE(con->flags);
}

/* The console list (walk it under the list lock or the console read lock). */
extern struct hlist_head console_list;
void console_srcu_write_flags(struct console *con, short flags);
void synchronize_console_srcu(void);

#define for_each_console(con) for (struct console * con : hlist_entries(&console_list, &console::node))
#define for_each_console_safe(con) for (struct console * con : hlist_entries_safe(&console_list, &console::node))

/* The console lock without printing. */
int __console_trylock_unlocked(void);

/* Non-blocking consoles. */
enum nbcon_prio nbcon_get_default_prio(void);
bool nbcon_alloc(struct console *con);
void nbcon_free(struct console *con);
u64 nbcon_seq_read(struct console *con);
void nbcon_seq_force(struct console *con, u64 seq);
void nbcon_kthreads_wake(void);
void nbcon_kthread_wake(struct console *con);
bool nbcon_legacy_emit_next_record(struct console *con, bool *handover, int cookie, bool use_atomic);
void printk_kthreads_check_locked(void);

/* Early boot words "loglevel" and "log_buf_len"; 0 or -EINVAL. */
int loglevel(char *str);
int log_buf_len_setup(char *str);
/* Boot words "ignore_loglevel", "console_msg_format=", "no_console_suspend",
 * "keep_bootcon": 1 (handled). */
int ignore_loglevel_setup(char *str);
int console_msg_format_setup(char *str);
int console_suspend_disable(char *str);
int keep_bootcon_setup(char *str);
/* Boolean printk parameters: 0 or -EINVAL. */
int printk_param_set_bool(const char *val, bool *b);

/* Deferred work. */
void __wake_up_klogd(int val);
#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02
/* Log readers sleep here until records arrive. */
extern struct wait_queue_head log_readers_wait;

#define printk_safe_enter_irqsave(flags)   \
	do {                               \
		local_irq_save(flags);     \
		__printk_safe_enter();     \
	} while (0)

#define printk_safe_exit_irqrestore(flags) \
	do {                               \
		__printk_safe_exit();      \
		local_irq_restore(flags);  \
	} while (0)
