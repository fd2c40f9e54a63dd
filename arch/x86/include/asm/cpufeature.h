/* Processor capability tests. Capability n is bit n % 32 of word n / 32:
 * word 0 is CPUID 1 EDX, word 1 CPUID 0x80000001 EDX, word 4 CPUID 1 ECX,
 * word 16 CPUID 7 ECX; word 7 holds bits the kernel decides itself. */
#pragma once

#define X86_FEATURE_PSE		(0 * 32 + 3)	/* 2 MiB pages */
#define X86_FEATURE_PGE		(0 * 32 + 13)	/* global pages */
#define X86_FEATURE_PAT		(0 * 32 + 16)	/* page attribute table */
#define X86_FEATURE_NX		(1 * 32 + 20)	/* no-execute */
#define X86_FEATURE_GBPAGES	(1 * 32 + 26)	/* 1 GiB pages */
#define X86_FEATURE_PCID	(4 * 32 + 17)	/* process-context identifiers */
#define X86_FEATURE_PTI		(7 * 32 + 11)	/* page-table isolation */
#define X86_FEATURE_USER_SHSTK	(16 * 32 + 7)	/* user shadow stacks */
#define X86_FEATURE_LA57	(16 * 32 + 16)	/* five-level paging */
#define X86_FEATURE_HYPERVISOR	(4 * 32 + 31)	/* running under a hypervisor */

/* The boot CPU has capability bit. */
bool boot_cpu_has(unsigned int bit);
#define cpu_feature_enabled(bit) boot_cpu_has(bit)
