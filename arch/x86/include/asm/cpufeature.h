/* Processor capability tests. */
#pragma once

#define X86_FEATURE_PTI (7 * 32 + 11) /* page-table isolation */

/* The boot CPU has capability bit. */
bool boot_cpu_has(unsigned int bit);
