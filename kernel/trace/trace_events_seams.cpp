// Seam: no trace buffer exists yet, so emitted events record nothing.
#include <trace/events/lock.h>
#include <trace/events/printk.h>

extern "C" void trace_contention_begin(void *lock_addr, unsigned int flags) {}
extern "C" void trace_contention_end(void *lock_addr, int ret) {}
extern "C" void trace_console(const char *text, size_t len) {}
