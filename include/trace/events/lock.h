/*
 * Lock contention events, emitted by the slow paths of every lock type:
 * contention_begin (lock address, flags) when a waiter starts to wait,
 * contention_end (lock address, 0 or the error it gave up with) when it
 * stops. Printed as "%p (flags=%s)\n" with the flag names joined by "|",
 * and "%p (ret=%d)\n".
 */
#pragma once

#define LCB_F_SPIN (1U << 0)
#define LCB_F_READ (1U << 1)
#define LCB_F_WRITE (1U << 2)
#define LCB_F_RT (1U << 3)
#define LCB_F_PERCPU (1U << 4)
#define LCB_F_MUTEX (1U << 5)

extern "C" {
void trace_contention_begin(void *lock_addr, unsigned int flags);
void trace_contention_end(void *lock_addr, int ret);
}
