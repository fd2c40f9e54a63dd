/* Consoles: output devices for kernel log records. */
#pragma once

#include <cstddef>
#include <vorex/atomic.h>
#include <vorex/types.h>

struct tty_driver;
struct task_struct;
struct printk_buffers;

enum cons_flags : short {
	CON_PRINTBUFFER = 1,
	CON_CONSDEV = 2,
	CON_ENABLED = 4,
	CON_BOOT = 8,
	CON_ANYTIME = 16,
	CON_BRL = 32,
	CON_EXTENDED = 64,
	CON_SUSPENDED = 128,
	CON_NBCON = 256,
};

/* Owner priorities of a non-blocking console. */
enum nbcon_prio : unsigned int {
	NBCON_PRIO_NONE = 0,
	NBCON_PRIO_NORMAL,
	NBCON_PRIO_EMERGENCY,
	NBCON_PRIO_PANIC,
	NBCON_PRIO_MAX,
};

struct console;

/* An acquirer's handle on a non-blocking console. */
struct nbcon_context {
	struct console *console;
	unsigned int spinwait_max_us;
	enum nbcon_prio prio;
	unsigned int allow_unsafe_takeover : 1;
	unsigned int backlog : 1;
	struct printk_buffers *pbufs;
	u64 seq;
};

/* What a non-blocking console's write operations are handed. */
struct nbcon_write_context {
	struct nbcon_context ctxt;
	char *outbuf;
	unsigned int len;
	bool unsafe_takeover;
};

struct console {
	char name[16];
	void (*write)(struct console *co, const char *s, unsigned int count);
	int (*read)(struct console *co, char *s, unsigned int count);
	struct tty_driver *(*device)(struct console *co, int *index);
	void (*unblank)(void);
	int (*setup)(struct console *co, char *options);
	int (*exit)(struct console *co);
	int (*match)(struct console *co, char *name, int idx, char *options);
	short flags;
	short index;
	int cflag;
	unsigned int ispeed;
	unsigned int ospeed;
	u64 seq;
	unsigned long dropped;
	void *data;
	struct hlist_node node;

	/* Non-blocking consoles. */
	void (*write_atomic)(struct console *con, struct nbcon_write_context *wctxt);
	void (*write_thread)(struct console *con, struct nbcon_write_context *wctxt);
	void (*device_lock)(struct console *con, unsigned long *flags);
	void (*device_unlock)(struct console *con, unsigned long flags);
	atomic_t nbcon_state;
	atomic64_t nbcon_seq;
	struct nbcon_context nbcon_device_ctxt;
	atomic64_t nbcon_prev_seq;
	struct printk_buffers *pbufs;
	struct task_struct *kthread;
};

static_assert(offsetof(struct console, write) < offsetof(struct console, read) &&
	      offsetof(struct console, match) < offsetof(struct console, flags) &&
	      offsetof(struct console, flags) < offsetof(struct console, index) &&
	      offsetof(struct console, ospeed) < offsetof(struct console, seq) &&
	      offsetof(struct console, dropped) < offsetof(struct console, data) &&
	      offsetof(struct console, node) < offsetof(struct console, write_atomic) &&
	      offsetof(struct console, nbcon_state) < offsetof(struct console, nbcon_seq) &&
	      offsetof(struct console, nbcon_prev_seq) < offsetof(struct console, pbufs),
	      "console members in their order");

void register_console(struct console *newcon);
int unregister_console(struct console *console);

/* Platform defaults and device-name entries of the preferred-console table. */
int add_preferred_console(const char *name, short idx, char *options);
int match_devname_and_update_preferred_console(const char *devname, const char *name, const short idx);
void console_force_preferred_locked(struct console *con);

/* The console list: writers hold the list lock, readers the console read lock. */
void console_list_lock(void);
void console_list_unlock(void);
int console_srcu_read_lock(void);
void console_srcu_read_unlock(int cookie);

/* The console lock: holders print pending records to legacy consoles on release. */
void console_lock(void);
int console_trylock(void);
void console_unlock(void);
int is_console_locked(void);
void console_conditional_schedule(void);

void console_unblank(void);
struct tty_driver *console_device(int *index);
void console_suspend(struct console *console);
void console_resume(struct console *console);
void console_suspend_all(void);
void console_resume_all(void);

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING = 0,
	CONSOLE_REPLAY_ALL = 1,
};
void console_flush_on_panic(enum con_flush_mode mode);
void console_try_replay_all(void);

bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress);
bool pr_flush(int timeout_ms, bool reset_on_progress);

extern int console_set_on_cmdline;

/* The platform's early console, used by early_printk. */
extern struct console *early_console;
