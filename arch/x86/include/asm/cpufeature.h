/*
 * Processor capability tests. Capability n is bit n % 32 of word n / 32 of
 * a record's x86_capability; words 22 and 23 hold the bug bits.
 */
#pragma once

#include <asm/cpufeatures.h>
#include <vorex/types.h>

struct cpuinfo_x86;

extern "C" struct cpuinfo_x86 boot_cpu_data;

/* Bits forced off and on for every CPU; each identification re-applies them. */
extern u32 forced_clear_caps[NCAPWORDS];
extern u32 forced_set_caps[NCAPWORDS];

extern const char *const cpu_flag_names[NCAPINTS * 32];
extern const char *const cpu_bug_names[NBUGINTS * 32];

static inline bool test_cap_bit(const u32 *caps, unsigned int bit)
{
	return (__atomic_load_n(&caps[bit / 32], __ATOMIC_RELAXED) >> (bit % 32)) & 1;
}

static inline void set_cap_bit(u32 *caps, unsigned int bit)
{
	__atomic_fetch_or(&caps[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

static inline void clear_cap_bit(u32 *caps, unsigned int bit)
{
	__atomic_fetch_and(&caps[bit / 32], ~(1u << (bit % 32)), __ATOMIC_RELAXED);
}

/* Record c has capability bit. */
bool cpu_has(const struct cpuinfo_x86 *c, unsigned int bit);
void set_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit);
/* Clears bit and every feature that depends on it in record c. */
void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit);
/* c null: boot_cpu_data and the forced-clear mask. */
void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int bit);

/* The boot CPU has capability bit. */
bool boot_cpu_has(unsigned int bit);
#define cpu_feature_enabled(bit) boot_cpu_has(bit)
#define boot_cpu_has_bug(bit) boot_cpu_has(bit)
#define cpu_has_bug(c, bit) cpu_has(c, bit)

/* Clears bit (and its dependants) for every CPU, now and later. */
void setup_clear_cpu_cap(unsigned int bit);
/* Forces bit on for every CPU, now and later. */
void setup_force_cpu_cap(unsigned int bit);
#define setup_force_cpu_bug(bit) setup_force_cpu_cap(bit)
#define set_cpu_bug(c, bit) set_cpu_cap(c, bit)
#define clear_cpu_bug(c, bit) clear_cpu_cap(c, bit)

/* Applies the forced masks to a record: clear first, then set. */
void apply_forced_caps(struct cpuinfo_x86 *c);

/* Set once code patching has run: later feature changes warn. */
extern bool alternatives_patched;
