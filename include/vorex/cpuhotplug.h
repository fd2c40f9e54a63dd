/* CPU hot-plug states: callbacks run as CPUs come and go. */
#pragma once

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_RADIX_DEAD,
	CPUHP_X2APIC_PREPARE,
	CPUHP_PAGE_ALLOC = 30,
	CPUHP_ONLINE,
};

/* Registers teardown (and startup) for state without calling them now. */
int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
			      int (*teardown)(unsigned int cpu));
