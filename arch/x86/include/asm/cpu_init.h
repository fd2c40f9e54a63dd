/* Per-CPU descriptor tables, control-register pinning and CPU initialisation. */
#pragma once

#include <vorex/types.h>

void cpu_init_exception_handling(bool boot_cpu);
void cpu_init(void);
void syscall_init(void);
void cpu_init_replace_early_idt(void);
unsigned long cr4_init(void);
void setup_cr_pinning(void);
void cet_disable(void);
void native_lkgs(unsigned int selector);

/* CR4 bits that stay set once start-up is over. */
#define X86_CR4_UMIP		(1UL << 11)
#define X86_CR4_FSGSBASE	(1UL << 16)
#define X86_CR4_SMEP		(1UL << 20)
#define X86_CR4_SMAP		(1UL << 21)
#define X86_CR4_CET		(1UL << 23)
#define X86_CR4_PINNED_BITS (X86_CR4_SMEP | X86_CR4_SMAP | X86_CR4_UMIP | X86_CR4_FSGSBASE | X86_CR4_CET)

/* What SYSCALL loads and clears: kernel CS 0x10 (SS 0x18), SYSRET user
 * base 0x23; CF PF AF ZF SF TF IF DF OF IOPL NT RF AC ID cleared on entry. */
#define SYSCALL_STAR_VALUE	0x0023001000000000ULL
#define SYSCALL_MASK_VALUE	0x257fd5ULL

/* Pinning state (read by the tests). */
extern bool cr4_pin_enabled;
extern unsigned long cr4_pin_value;

/* The second hardware-capability word passed to user programs. */
extern u32 elf_hwcap2;
#define HWCAP2_FSGSBASE (1U << 1)
