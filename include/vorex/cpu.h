/* CPU hot-plug: the lock that keeps the set of online CPUs still. */
#pragma once

void cpus_read_lock(void);
void cpus_read_unlock(void);
void cpus_write_lock(void);
void cpus_write_unlock(void);
