/* Machine restart operations. */
#pragma once

#include <vorex/compiler.h>

struct pt_regs;

struct machine_ops {
	void (*restart)(char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(struct pt_regs *regs);
	void (*emergency_restart)(void);
};

extern struct machine_ops machine_ops;

#define MRR_BIOS 0

__noreturn void machine_real_restart(unsigned int type);
void native_machine_emergency_restart(void);
void mach_reboot_fixups(void);
/* A CPU that panicked in NMI context while another CPU owns the panic. */
__noreturn void nmi_panic_self_stop(struct pt_regs *regs);
