// Kernel-log dumpers: registration and which dumpers a reason reaches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host_shim.h"

#include <vorex/errno.h>
#include <vorex/kmsg_dump.h>

namespace {

class KmsgDump : public ::testing::Test {
protected:
	void SetUp() override { always_kmsg_dump = false; }
	void TearDown() override { always_kmsg_dump = false; }
};

struct Recorder {
	kmsg_dumper d;
	std::vector<std::string> *log;
	const char *name;
};

std::vector<std::string> calls;

void record_dump(kmsg_dumper *dumper, kmsg_dump_detail *detail)
{
	Recorder *r = reinterpret_cast<Recorder *>(dumper);
	calls.push_back(std::string(r->name) + ":" + kmsg_dump_reason_str(detail->reason) + ":" +
			(detail->description ? detail->description : "-"));
}

TEST_F(KmsgDump, RegistrationErrors)
{
	kmsg_dumper none = {};
	EXPECT_EQ(kmsg_dump_register(&none), -EINVAL);

	Recorder a = {{}, &calls, "a"};
	a.d.dump = record_dump;
	EXPECT_EQ(kmsg_dump_register(&a.d), 0);
	EXPECT_EQ(kmsg_dump_register(&a.d), -EBUSY);
	EXPECT_EQ(kmsg_dump_unregister(&a.d), 0);
	EXPECT_EQ(kmsg_dump_unregister(&a.d), -EINVAL);
	EXPECT_EQ(kmsg_dump_unregister(&none), -EINVAL);
}

TEST_F(KmsgDump, ReasonsReachDumpersUpToTheirLimit)
{
	Recorder dflt = {{}, &calls, "dflt"}, emerg = {{}, &calls, "emerg"}, all = {{}, &calls, "all"};
	dflt.d.dump = emerg.d.dump = all.d.dump = record_dump;
	emerg.d.max_reason = KMSG_DUMP_EMERG;
	all.d.max_reason = KMSG_DUMP_MAX;
	ASSERT_EQ(kmsg_dump_register(&dflt.d), 0);
	ASSERT_EQ(kmsg_dump_register(&emerg.d), 0);
	ASSERT_EQ(kmsg_dump_register(&all.d), 0);

	struct {
		bool always;
		kmsg_dump_reason reason;
		std::vector<std::string> expect;
	} cases[] = {
		{false, KMSG_DUMP_PANIC, {"dflt:Panic:why", "emerg:Panic:why", "all:Panic:why"}},
		{false, KMSG_DUMP_OOPS, {"dflt:Oops:why", "emerg:Oops:why", "all:Oops:why"}},
		{false, KMSG_DUMP_EMERG, {"emerg:Emergency:why", "all:Emergency:why"}},
		{false, KMSG_DUMP_SHUTDOWN, {"all:Shutdown:why"}},
		{true, KMSG_DUMP_EMERG, {"dflt:Emergency:why", "emerg:Emergency:why", "all:Emergency:why"}},
		{true, KMSG_DUMP_SHUTDOWN, {"dflt:Shutdown:why", "all:Shutdown:why"}},
	};
	for (auto &c : cases) {
		calls.clear();
		always_kmsg_dump = c.always;
		kmsg_dump_desc(c.reason, "why");
		EXPECT_EQ(calls, c.expect) << c.reason << " always=" << c.always;
	}

	calls.clear();
	ASSERT_EQ(kmsg_dump_unregister(&emerg.d), 0);
	kmsg_dump_desc(KMSG_DUMP_PANIC, nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"dflt:Panic:-", "all:Panic:-"}));
	kmsg_dump_unregister(&dflt.d);
	kmsg_dump_unregister(&all.d);

	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_UNDEF), "Unknown");
	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_MAX), "Unknown");
}

} // namespace
