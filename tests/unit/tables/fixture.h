// What the kernel sources under test take from the rest of the kernel, as
// the tests set it up (fixture.cpp), and the fixture's code labels.
#pragma once

#include <gtest/gtest.h>

#include <string>

struct pt_regs;

// Calls of the warning report and of the register-and-stack dump.
struct warn_call {
	const char *file;
	int line;
	void *caller;
	unsigned taint;
	struct pt_regs *regs;
};
extern int warn_calls;
extern warn_call last_warn;
extern int stack_dumps;

// Addresses of the fixture's instructions and continuations (fixture.cpp).
extern "C" char fx_insn[][1], fx_fix[][1];
// Number of exception-table entries the fixture emits.
constexpr int FX_ENTRIES = 16;

// Standard error (the host log) written during f().
template <typename F>
std::string log_of(F f)
{
	testing::internal::CaptureStderr();
	f();
	return testing::internal::GetCapturedStderr();
}
