/*
 * In-kernel test cases. The test image links the cases of tests/kernel/<area>/
 * into the ".ktest_cases" table and runs them at the end of boot, where the
 * product image halts: a line per case ("ok NAME" or
 * "FAIL NAME: file:line check"), then "N passed, N failed".
 *
 * The boot word "ktest=PREFIX[,PREFIX...]" selects the cases whose name
 * ("area.case") starts with one of the prefixes; without it every
 * non-fatal case runs. A KTEST_FATAL case (it BUGs, dies or panics) and a
 * KTEST_ON_REQUEST case (a benchmark: it prints figures, checks little)
 * run only when a prefix names them in full.
 */
#pragma once

#include <vorex/compiler.h>

struct ktest_case {
	const char *name; /* "area.case" */
	void (*fn)(void);
	unsigned int flags;
};

#define KTEST_FATAL 1u
#define KTEST_ON_REQUEST 2u

#define KTEST_FLAGS(area, case_, fl)                                                        \
	static void ktest_fn_##area##_##case_(void);                                        \
	static const struct ktest_case ktest_##area##_##case_ __used                        \
		__section(".ktest_cases") __aligned(8) = { #area "." #case_,                \
							   ktest_fn_##area##_##case_, fl }; \
	static void ktest_fn_##area##_##case_(void)

#define KTEST(area, case_) KTEST_FLAGS(area, case_, 0)

extern "C" {
/* Marks the running case failed; the first failure of a case is its line. */
void ktest_fail(const char *file, int line, const char *check);
/* The same, with the two values of a failed comparison in the line. */
void ktest_fail_eq(const char *file, int line, const char *check, long long a, long long b);
/* Does the "ktest=" value sel (nullptr: no such word) select the case? */
bool ktest_selected(const struct ktest_case *tc, const char *sel);
}

#define KT_EXPECT(cond)                                          \
	do {                                                     \
		if (!(cond))                                     \
			ktest_fail(__FILE__, __LINE__, #cond);   \
	} while (0)

#define KT_ASSERT(cond)                                          \
	do {                                                     \
		if (!(cond)) {                                   \
			ktest_fail(__FILE__, __LINE__, #cond);   \
			return;                                  \
		}                                                \
	} while (0)

#define KT_EXPECT_EQ(a, b)                                                                   \
	do {                                                                                 \
		long long __kt_a = (long long)(a), __kt_b = (long long)(b);                  \
		if (__kt_a != __kt_b)                                                        \
			ktest_fail_eq(__FILE__, __LINE__, #a " == " #b, __kt_a, __kt_b);     \
	} while (0)
