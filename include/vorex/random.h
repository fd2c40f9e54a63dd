/* The kernel random generator. */
#pragma once

#include <cstddef>

/* Fills buf with len random bytes. */
void get_random_bytes(void *buf, size_t len);

#include <vorex/types.h>

/* Uniform random number below ceil (ceil > 0). */
extern "C" u32 __get_random_u32_below(u32 ceil);

struct notifier_block;
/* Runs nb's callback now if the generator is initialised, else once it is. */
int execute_with_initialized_rng(struct notifier_block *nb);

/* Mixes the arrival of an interrupt on a line into the entropy pool. */
void add_interrupt_randomness(int irq);
