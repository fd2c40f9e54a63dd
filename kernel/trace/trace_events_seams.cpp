// Seam: no trace buffer exists yet, so emitted events record nothing.
#include <trace/events/lock.h>

extern "C" void trace_contention_begin(void *lock_addr, unsigned int flags) {}
extern "C" void trace_contention_end(void *lock_addr, int ret) {}
