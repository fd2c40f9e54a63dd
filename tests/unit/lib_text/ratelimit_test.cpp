// Rate limiting: burst and interval behaviour against a controlled tick
// counter, the suppression report, and the disabled and invalid settings.
#include <gtest/gtest.h>

#include <string>

#include "host_shim.h"

#include <vorex/ratelimit.h>

namespace {

struct RateLimit : ::testing::Test {
	void SetUp() override { jiffies = 1000; }
};

int run(struct ratelimit_state *rs, int calls)
{
	int allowed = 0;
	for (int i = 0; i < calls; i++)
		allowed += ___ratelimit(rs, "test_site");
	return allowed;
}

TEST_F(RateLimit, BurstPerIntervalAndReport)
{
	DEFINE_RATELIMIT_STATE(rs, 5 * HZ, 10);
	EXPECT_EQ(run(&rs, 15), 10);
	EXPECT_EQ(ratelimit_state_get_miss(&rs), 5);

	// Still inside the window (the end tick itself belongs to it).
	jiffies += 5 * HZ;
	EXPECT_EQ(run(&rs, 1), 0);

	jiffies += 1;
	testing::internal::CaptureStderr();
	EXPECT_EQ(___ratelimit(&rs, "test_site"), 1);
	std::string log = testing::internal::GetCapturedStderr();
	EXPECT_NE(log.find("test_site: 6 callbacks suppressed\n"), std::string::npos) << log;
	EXPECT_EQ(ratelimit_state_get_miss(&rs), 0);
	EXPECT_EQ(run(&rs, 20), 9);

	// A quiet window: no report next time.
	jiffies += 5 * HZ + 1;
	testing::internal::CaptureStderr();
	ratelimit_state_reset_miss(&rs);
	EXPECT_EQ(run(&rs, 1), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RateLimit, ReportOnReleaseOnly)
{
	struct ratelimit_state rs;
	ratelimit_state_init(&rs, HZ, 2);
	ratelimit_set_flags(&rs, RATELIMIT_MSG_ON_RELEASE);
	EXPECT_EQ(run(&rs, 5), 2);
	jiffies += HZ + 1;
	testing::internal::CaptureStderr();
	EXPECT_EQ(run(&rs, 1), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(ratelimit_state_get_miss(&rs), 3); // kept for the owner
}

TEST_F(RateLimit, DisabledAndInvalidSettings)
{
	DEFINE_RATELIMIT_STATE(never, 0, 0);
	EXPECT_EQ(run(&never, 100), 100);

	DEFINE_RATELIMIT_STATE(always, 5 * HZ, 0);
	EXPECT_EQ(run(&always, 7), 0);
	EXPECT_EQ(ratelimit_state_get_miss(&always), 7);

	int w = host_warn_count();
	DEFINE_RATELIMIT_STATE(neg, -1, 10);
	EXPECT_EQ(run(&neg, 3), 3);
	DEFINE_RATELIMIT_STATE(neg0, -1, 0);
	EXPECT_EQ(run(&neg0, 3), 0);
	EXPECT_EQ(host_warn_count(), w + 1); // once per site
}

TEST_F(RateLimit, ReenablingRestartsTheWindow)
{
	DEFINE_RATELIMIT_STATE(rs, HZ, 3);
	EXPECT_EQ(run(&rs, 5), 3);
	rs.burst = 0; // limiting switched to "always"
	EXPECT_EQ(run(&rs, 1), 0);
	EXPECT_FALSE(rs.flags & RATELIMIT_INITIALIZED);
	rs.burst = 3; // back on: a fresh window with a full burst, no waiting
	EXPECT_EQ(run(&rs, 5), 3);
}

TEST_F(RateLimit, ContendedLockUsesTheCounter)
{
	DEFINE_RATELIMIT_STATE(rs, HZ, 4);
	EXPECT_EQ(run(&rs, 1), 1);
	raw_spin_lock(&rs.lock); // another CPU inside
	EXPECT_EQ(run(&rs, 5), 3);
	raw_spin_unlock(&rs.lock);
	EXPECT_EQ(ratelimit_state_get_miss(&rs), 2);

	// Not yet started: a contended first call is refused.
	DEFINE_RATELIMIT_STATE(fresh, HZ, 4);
	raw_spin_lock(&fresh.lock);
	EXPECT_EQ(run(&fresh, 1), 0);
	raw_spin_unlock(&fresh.lock);

	// Window stopped by disabling, allowance left over: contended calls
	// must not use it before the window restarts.
	DEFINE_RATELIMIT_STATE(stopped, HZ, 4);
	EXPECT_EQ(run(&stopped, 1), 1);
	stopped.burst = 0;
	EXPECT_EQ(run(&stopped, 1), 0);
	stopped.burst = 4;
	raw_spin_lock(&stopped.lock);
	EXPECT_EQ(run(&stopped, 1), 0);
	raw_spin_unlock(&stopped.lock);
	EXPECT_EQ(run(&stopped, 5), 4);
}

TEST_F(RateLimit, TickWrap)
{
	jiffies = ~0UL - 10;
	DEFINE_RATELIMIT_STATE(rs, 100, 1);
	EXPECT_EQ(run(&rs, 2), 1);
	jiffies += 50; // wrapped, still inside the window
	EXPECT_EQ(run(&rs, 1), 0);
	jiffies += 51;
	EXPECT_EQ(run(&rs, 1), 1);
}

} // namespace
