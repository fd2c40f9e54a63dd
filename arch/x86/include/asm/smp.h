/* Stopping the other CPUs. */
#pragma once

void smp_send_stop(void);
/* The crash-safe stop used before a crash kernel starts. */
void crash_smp_send_stop(void);
