/* Services the kernel log needs from subsystems that do not exist yet;
 * their stand-ins are in printk_seams.cpp. */
#pragma once

#include <vorex/types.h>

/* Busy-wait (printk delay) and sleep (console lock, flushing) in milliseconds. */
void printk_busy_wait_ms(unsigned int ms);
void printk_sleep_ms(unsigned int ms);
/* Give up the CPU if a reschedule is due. */
void cond_resched(void);
/* Whether a CPU is online, and whether CPUs are being frozen for system sleep. */
bool printk_cpu_online(int cpu);
bool printk_cpus_frozen(void);
/* Whether an object lies in boot-only memory. */
bool init_section_contains(const void *virt, size_t size);
