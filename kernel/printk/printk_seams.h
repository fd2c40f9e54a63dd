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

/* The console semaphore: a counting semaphore of count 1 (down_trylock
 * sense: 0 when taken). */
struct console_semaphore {
	int count;
};
#define CONSOLE_SEMAPHORE_INIT(n) {n}
void console_sem_down(struct console_semaphore *sem);
int console_sem_down_trylock(struct console_semaphore *sem);
void console_sem_up(struct console_semaphore *sem);
