/* The record filled by sysinfo(2). */
#pragma once

#include <uapi/vorex/types.h>

struct sysinfo {
	long uptime;
	unsigned long loads[3];
	unsigned long totalram;
	unsigned long freeram;
	unsigned long sharedram;
	unsigned long bufferram;
	unsigned long totalswap;
	unsigned long freeswap;
	__u16 procs;
	__u16 pad;
	unsigned long totalhigh;
	unsigned long freehigh;
	__u32 mem_unit;
	char _f[20 - 2 * sizeof(long) - sizeof(int)];
};
static_assert(sizeof(struct sysinfo) == 112);
