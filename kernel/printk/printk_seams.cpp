// Stand-ins for what the kernel log needs from subsystems that are not
// built yet.
//
// Seam: the console list mutex and the syslog state mutex spin (no sleeping locks exist); the
// console read lock (a sleepable RCU domain) is a count of readers that
// synchronize_console_srcu() waits out; millisecond waits and sleeps are
// uncalibrated busy loops; there is no scheduler to yield to; every CPU
// that runs is online and none is ever frozen.
#include <asm/special_insns.h>
#include <vorex/compiler.h>
#include <vorex/console.h>
#include <vorex/spinlock.h>

#include "internal.h"
#include "printk_seams.h"

static raw_spinlock_t console_mutex_seam = __RAW_SPIN_LOCK_UNLOCKED(console_mutex_seam);
static long console_srcu_readers;
static raw_spinlock_t syslog_mutex_seam = __RAW_SPIN_LOCK_UNLOCKED(syslog_mutex_seam);

void syslog_state_lock(void)
{
	raw_spin_lock(&syslog_mutex_seam);
}

void syslog_state_unlock(void)
{
	raw_spin_unlock(&syslog_mutex_seam);
}

void console_list_lock(void)
{
	raw_spin_lock(&console_mutex_seam);
}

void console_list_unlock(void)
{
	raw_spin_unlock(&console_mutex_seam);
}

int console_srcu_read_lock(void)
{
	__atomic_add_fetch(&console_srcu_readers, 1, __ATOMIC_SEQ_CST);
	return 0;
}

void console_srcu_read_unlock(int cookie)
{
	__atomic_sub_fetch(&console_srcu_readers, 1, __ATOMIC_SEQ_CST);
}

void synchronize_console_srcu(void)
{
	while (__atomic_load_n(&console_srcu_readers, __ATOMIC_SEQ_CST))
		cpu_relax();
}

void printk_busy_wait_ms(unsigned int ms)
{
	while (ms--)
		for (unsigned int i = 0; i < 100000; i++)
			cpu_relax();
}

void printk_sleep_ms(unsigned int ms)
{
	printk_busy_wait_ms(ms);
}

void cond_resched(void)
{
}

bool printk_cpu_online(int cpu)
{
	return true;
}

bool printk_cpus_frozen(void)
{
	return false;
}

#ifdef VOREX_HOST_TEST
bool init_section_contains(const void *virt, size_t size)
{
	return false;
}
#else
extern char __init_begin[], __init_end[];

bool init_section_contains(const void *virt, size_t size)
{
	const char *p = static_cast<const char *>(virt);
	return p >= __init_begin && p + size <= __init_end && p < __init_end;
}
#endif
