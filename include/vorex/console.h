/* Consoles: output devices for kernel log records. */
#pragma once

#include <vorex/types.h>

struct tty_driver;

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
};

void register_console(struct console *newcon);
int unregister_console(struct console *console);

/* The platform's early console, used by early_printk. */
extern struct console *early_console;

enum con_flush_mode {
	CONSOLE_FLUSH_PENDING = 0,
	CONSOLE_REPLAY_ALL = 1,
};

void console_unblank(void);
/* Print what is pending (or everything again) without the console lock. */
void console_flush_on_panic(enum con_flush_mode mode);
