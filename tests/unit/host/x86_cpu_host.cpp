// Host model of the processor state that start-up code touches: control
// registers, descriptor-table registers and HLT (see asm/special_insns.h).
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host_shim.h"

#include <asm/msr.h>
#include <asm/special_insns.h>

unsigned long host_cr0, host_cr2, host_cr3, host_cr4;
struct desc_ptr host_idtr, host_gdtr;

static void (*halt_hook)(void);

void host_set_halt_hook(void (*hook)(void))
{
	halt_hook = hook;
}

void host_halt(void)
{
	if (halt_hook)
		halt_hook();
	fprintf(stderr, "host: HLT with no halt hook set\n");
	abort();
}

// Model-specific registers: what was last written, 0 for any other.
static std::map<unsigned int, unsigned long long> &host_msrs = *new std::map<unsigned int, unsigned long long>;

unsigned long long host_read_msr(unsigned int msr)
{
	auto it = host_msrs.find(msr);
	return it == host_msrs.end() ? 0 : it->second;
}

static void (*msr_write_hook)(unsigned int msr, unsigned long long val);

void host_set_msr_write_hook(void (*hook)(unsigned int msr, unsigned long long val))
{
	msr_write_hook = hook;
}

void host_write_msr(unsigned int msr, unsigned long long val)
{
	host_msrs[msr] = val;
	if (msr_write_hook)
		msr_write_hook(msr, val);
}

int host_read_msr_safe(unsigned int msr, unsigned long long *val)
{
	auto it = host_msrs.find(msr);
	if (it == host_msrs.end()) {
		*val = 0;
		return -5;	// -EIO
	}
	*val = it->second;
	return 0;
}

int host_write_msr_safe(unsigned int msr, unsigned long long val)
{
	host_msrs[msr] = val;
	return 0;
}
