// CPUID tables for host tests: each leaf/subleaf maps to its four registers;
// a leaf not in the table reads as zeros.
#pragma once

#include <map>
#include <string>
#include <utility>

#include <asm/processor.h>

struct cpuid_regs4 {
	unsigned int eax, ebx, ecx, edx;
};
using cpuid_table = std::map<std::pair<unsigned int, unsigned int>, cpuid_regs4>;

// Serves table through pv_ops.cpu.cpuid, clears the identification state
// and the log, and sets the command line.
void use_cpuid_table(const cpuid_table &table, const char *cmdline = "");

// Leaf 0 for a vendor string and highest leaf; brand string leaves.
void set_vendor(cpuid_table &t, const char *vendor, unsigned int level);
void set_brand(cpuid_table &t, const char *brand);

// A table shaped like QEMU's qemu64 model (AuthenticAMD, family 15 model 107).
cpuid_table qemu64_table();

extern std::string host_log;
int log_count(const std::string &needle);
extern int host_taints;
