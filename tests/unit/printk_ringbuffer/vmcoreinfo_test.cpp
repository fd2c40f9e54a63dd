// The kernel log's crash-dump entries: every line, in the order dump tools
// expect, with this build's addresses, sizes and offsets.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <vorex/vmcore_info.h>

#include "../../../kernel/printk/internal.h"

// The printk core's clear position and the crash-information text, as doubles.
struct latched_seq clear_seq;
static std::vector<std::string> lines;

void vmcoreinfo_append_str(const char *fmt, ...)
{
	char buf[80];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	lines.push_back(buf);
}

namespace {

std::string hex(const void *p)
{
	char b[32];
	snprintf(b, sizeof(b), "%lx", (unsigned long)p);
	return b;
}

TEST(Vmcoreinfo, KernelLogEntries)
{
	lines.clear();
	log_buf_vmcoreinfo_setup();
	std::vector<std::string> expect = {
		"SYMBOL(prb)=" + hex(&prb) + "\n",
		"SYMBOL(printk_rb_static)=" + hex(&printk_rb_static) + "\n",
		"SYMBOL(clear_seq)=" + hex(&clear_seq) + "\n",
		"SIZE(printk_ringbuffer)=88\n",
		"OFFSET(printk_ringbuffer.desc_ring)=0\n",
		"OFFSET(printk_ringbuffer.text_data_ring)=48\n",
		"OFFSET(printk_ringbuffer.fail)=80\n",
		"SIZE(prb_desc_ring)=48\n",
		"OFFSET(prb_desc_ring.count_bits)=0\n",
		"OFFSET(prb_desc_ring.descs)=8\n",
		"OFFSET(prb_desc_ring.infos)=16\n",
		"OFFSET(prb_desc_ring.head_id)=24\n",
		"OFFSET(prb_desc_ring.tail_id)=32\n",
		"SIZE(prb_desc)=24\n",
		"OFFSET(prb_desc.state_var)=0\n",
		"OFFSET(prb_desc.text_blk_lpos)=8\n",
		"SIZE(prb_data_blk_lpos)=16\n",
		"OFFSET(prb_data_blk_lpos.begin)=0\n",
		"OFFSET(prb_data_blk_lpos.next)=8\n",
		"SIZE(printk_info)=88\n",
		"OFFSET(printk_info.seq)=0\n",
		"OFFSET(printk_info.ts_nsec)=8\n",
		"OFFSET(printk_info.text_len)=16\n",
		"OFFSET(printk_info.caller_id)=20\n",
		"OFFSET(printk_info.dev_info)=24\n",
		"SIZE(dev_printk_info)=64\n",
		"OFFSET(dev_printk_info.subsystem)=0\n",
		"LENGTH(printk_info_subsystem)=16\n",
		"OFFSET(dev_printk_info.device)=16\n",
		"LENGTH(printk_info_device)=48\n",
		"SIZE(prb_data_ring)=32\n",
		"OFFSET(prb_data_ring.size_bits)=0\n",
		"OFFSET(prb_data_ring.data)=8\n",
		"OFFSET(prb_data_ring.head_lpos)=16\n",
		"OFFSET(prb_data_ring.tail_lpos)=24\n",
		"SIZE(atomic_long_t)=8\n",
		"OFFSET(atomic_long_t.counter)=0\n",
		"SIZE(latched_seq)=24\n",
		"OFFSET(latched_seq.val)=8\n",
	};
	EXPECT_EQ(lines, expect);
}

} // namespace
