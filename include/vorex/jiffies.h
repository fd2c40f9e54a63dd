/* The tick counter and wrap-safe comparisons of tick values. */
#pragma once

#include <vorex/compiler.h>

/* Ticks per second. */
#define HZ 100

/* Ticks since boot; read without locking. */
extern volatile unsigned long jiffies;

/* Wrap-safe: is a later than b? */
#define time_after(a, b) ((long)((b) - (a)) < 0)
#define time_before(a, b) time_after(b, a)
#define time_after_eq(a, b) ((long)((a) - (b)) >= 0)
#define time_before_eq(a, b) time_after_eq(b, a)

#define time_is_before_jiffies(a) time_after(jiffies, a)
#define time_is_after_jiffies(a) time_before(jiffies, a)
#define time_is_before_eq_jiffies(a) time_after_eq(jiffies, a)
#define time_is_after_eq_jiffies(a) time_before_eq(jiffies, a)
