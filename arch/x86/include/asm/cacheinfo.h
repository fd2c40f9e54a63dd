/* The processor cache set-up's control word: which of MTRR and PAT it
 * programs on every CPU. */
#pragma once

#define CACHE_MTRR 0x01
#define CACHE_PAT 0x02

extern unsigned int memory_caching_control;

/* Boot CPU cache set-up, during architecture set-up. */
void cache_bp_init(void);
