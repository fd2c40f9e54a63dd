/* The boot sequence: start_kernel and the boot state it owns. */
#pragma once

#include <vorex/compiler.h>
#include <vorex/init.h>

#define COMMAND_LINE_SIZE 2048

enum system_states {
	SYSTEM_BOOTING = 0,
	SYSTEM_SCHEDULING = 1,
	SYSTEM_FREEING_INITMEM = 2,
	SYSTEM_RUNNING = 3,
	SYSTEM_HALT = 4,
	SYSTEM_POWER_OFF = 5,
	SYSTEM_RESTART = 6,
	SYSTEM_SUSPEND = 7,
};

extern enum system_states system_state;
extern bool early_irqs_off;

/* The command line as the 64-bit entry copied it from the boot parameters. */
extern char boot_cmdline[COMMAND_LINE_SIZE];
/* The full command line, as /proc/cmdline shows it. */
extern char *saved_cmdline;
extern unsigned int saved_cmdline_len;

extern "C" __noreturn void start_kernel(void);

/* Exception handling: entry areas, descriptor tables, the trap gates. */
void trap_init(void);
/* Interrupt set-up of the boot CPU. */
void init_IRQ(void);
