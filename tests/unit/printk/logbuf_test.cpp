// Growing the log at boot.
#include <gtest/gtest.h>

#include "printk_fakes.h"

namespace {

TEST(LogBuf, GrowsOnceToTheRequestedSize)
{
	for (int i = 0; i < 50; i++)
		_printk(KERN_INFO "early record %d\n", i);
	auto before = record_texts(prb, 0);

	// Not larger than the static log: nothing to do.
	char small[] = "100000";
	EXPECT_EQ(log_buf_len_setup(small), 0);
	setup_log_buf(1);
	EXPECT_EQ(prb, &printk_rb_static);
	EXPECT_TRUE(memblock_requests.empty());
	EXPECT_EQ(log_buf_len_setup(nullptr), -EINVAL);

	char big[] = "1M";
	EXPECT_EQ(log_buf_len_setup(big), 0);
	setup_log_buf(1);
	ASSERT_NE(prb, &printk_rb_static);
	EXPECT_EQ(log_buf_len_get(), 1048576u);
	EXPECT_NE(log_buf_addr_get(), &__log_buf[0]);
	ASSERT_EQ(memblock_requests.size(), 3u);
	EXPECT_EQ(memblock_requests[0].size, 1048576u);
	EXPECT_EQ(memblock_requests[1].size, 32768u * 24);
	EXPECT_EQ(memblock_requests[2].size, 32768u * 88);
	EXPECT_EQ(prb->desc_ring.count_bits, 15u);
	EXPECT_EQ(prb->text_data_ring.size_bits, 20u);

	// Every earlier record moved over, in order, then the report.
	auto after = record_texts(prb, 0);
	ASSERT_GE(after.size(), before.size() + 2);
	for (size_t i = 0; i < before.size(); i++)
		EXPECT_EQ(after[i], before[i]);
	EXPECT_EQ(after[before.size()], "printk: log buffer data + meta data: 1048576 + 3670016 = 4718592 bytes");
	EXPECT_EQ(after[before.size() + 1].rfind("printk: early log buf free: ", 0), 0u);

	// Once only.
	EXPECT_FALSE(printk_percpu_data_ready());
	setup_log_buf(0);
	EXPECT_TRUE(printk_percpu_data_ready());
	EXPECT_EQ(memblock_requests.size(), 3u);
}

} // namespace
