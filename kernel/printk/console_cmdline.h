/* The preferred-console table, filled from "console=" and platform defaults. */
#pragma once

#include <vorex/console.h>

#define MAX_CMDLINECONSOLES 8

struct console_cmdline {
	char name[16];		/* driver name */
	int index;		/* unit */
	char devname[32];	/* device name, resolved to a driver and unit later */
	bool user_specified;	/* from the command line */
	char *options;		/* text after the first comma */
};

static_assert(sizeof(((struct console_cmdline *)nullptr)->devname) >=
	      sizeof(((struct console_cmdline *)nullptr)->name) + 4);

extern struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
/* The entry whose console becomes the preferred one (-1: none). */
extern int preferred_entry;
extern bool keep_bootcon;

int __add_preferred_console(const char *name, int idx, const char *devname, char *options, bool user_specified);
int console_setup(char *str);
int try_enable_preferred_console(struct console *newcon, bool user_specified);
/* Calls a console's set-up with options under the console lock. */
int console_call_setup(struct console *newcon, char *options);
