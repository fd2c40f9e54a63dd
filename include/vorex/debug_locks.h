/* Global switches of the oops path: lock debugging and oops-in-progress. */
#pragma once

#include <vorex/compiler.h>

extern int debug_locks;        /* 1 while lock debugging is active */
extern int debug_locks_silent; /* switch off without making the console verbose */
extern int oops_in_progress;   /* non-zero while an oops is being printed */

/* 1 when this call turned lock debugging off and the caller should say so. */
int debug_locks_off(void);
/* Enter (1) or leave (0) oops mode. */
void bust_spinlocks(int yes);
