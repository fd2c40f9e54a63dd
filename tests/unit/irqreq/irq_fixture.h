// Lines on a recording chip for the request, replay and spurious tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_shim.h"
#include "../../../kernel/irq/internals.h"

#include <vorex/interrupt.h>
#include <vorex/irqdomain.h>

// Chip operations in call order, e.g. "startup", "set_type 4", "retrigger".
extern std::vector<std::string> chip_calls;
// What the recording chip's retrigger and request_resources return.
extern int chip_retrigger_ret;
extern int chip_request_resources_ret;
extern struct irq_chip rec_chip;

// Standard error (the host log) written during f().
template <typename F>
std::string log_of(F f)
{
	testing::internal::CaptureStderr();
	f();
	return testing::internal::GetCapturedStderr();
}

static inline bool has(const std::string &log, const std::string &text)
{
	return log.find(text) != std::string::npos;
}

static inline int count_of(const std::string &log, const std::string &text)
{
	int n = 0;
	for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
		n++;
	return n;
}

irqreturn_t handler_none(int irq, void *dev_id);
irqreturn_t handler_handled(int irq, void *dev_id);

// A fresh line on the recording chip with the given flow handler; freed
// (with whatever actions a test left) when the test ends.
class IrqLine : public testing::Test {
protected:
	unsigned int irq = 0;
	struct irq_desc *desc = nullptr;

	void make_line(irq_flow_handler_t flow = handle_edge_irq);
	void TearDown() override;
};
