/*
 * RCU-friendly reference counts: the counter holds references - 1, so one
 * reference is 0 and none is 0xffffffff. The fast paths are a single
 * atomic add; the zones of the value tell the slow paths what happened.
 */
#pragma once

#include <vorex/atomic.h>
#include <vorex/compiler.h>

#define RCUREF_ONEREF 0x00000000U
#define RCUREF_MAXREF 0x7FFFFFFFU
#define RCUREF_SATURATED 0xA0000000U
#define RCUREF_RELEASED 0xC0000000U
#define RCUREF_DEAD 0xE0000000U
#define RCUREF_NOREF 0xFFFFFFFFU

typedef struct {
	atomic_t refcnt;
} rcuref_t;

#define RCUREF_INIT(i) {ATOMIC_INIT((int)((i) - 1))}

extern "C" {
bool rcuref_get_slowpath(rcuref_t *ref);
bool rcuref_put_slowpath(rcuref_t *ref, unsigned int cnt);
}

static inline void rcuref_init(rcuref_t *ref, unsigned int cnt)
{
	atomic_set(&ref->refcnt, (int)(cnt - 1));
}

/* Number of references held, 0 once released or dead. */
static inline unsigned int rcuref_read(rcuref_t *ref)
{
	unsigned int c = atomic_read(&ref->refcnt);

	return c >= RCUREF_RELEASED ? 0 : c + 1;
}

/* Takes a reference unless the object is already released. */
[[nodiscard]] static __always_inline bool rcuref_get(rcuref_t *ref)
{
	int old = atomic_fetch_add_relaxed(1, &ref->refcnt);

	if (likely(old >= 0))
		return true;
	return rcuref_get_slowpath(ref);
}

/* Drops a reference; true when it was the last one (the caller may free). */
[[nodiscard]] static __always_inline bool rcuref_put(rcuref_t *ref)
{
	int cnt = __atomic_sub_fetch(&ref->refcnt.counter, 1, __ATOMIC_RELEASE);

	if (likely(cnt >= 0))
		return false;
	return rcuref_put_slowpath(ref, (unsigned int)cnt);
}
