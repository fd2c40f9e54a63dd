// The early pass: which boot keys see which words, and what is said about
// a key that refuses its value.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vorex/init.h>
#include <vorex/start_kernel.h>

void parse_early_param(void);
void parse_early_options(char *cmdline);

char boot_cmdline[COMMAND_LINE_SIZE];

namespace {
std::vector<std::string> calls;

int record(const char *who, char *val)
{
	calls.push_back(std::string(who) + "(" + (val ? val : "null") + ")");
	return 0;
}
int key_a(char *val) { return record("a", val); }
int key_b(char *val) { return record("b", val); }
int key_refuses(char *val)
{
	record("refuses", val);
	return -22;
}
int ordinary(char *val) { return record("ordinary", val); }
} // namespace

// The boot-key table the kernel's linker script would collect, with its bounds.
extern "C" const struct obs_kernel_param host_setup_table[] = {
	{ "log_buf", key_a, 1 },
	{ "log-buf", key_b, 1 },	// a second entry with the same key: both run
	{ "strict", key_refuses, 1 },
	{ "quiet", ordinary, 0 },	// not early
};
asm(".globl __setup_start\n.set __setup_start, host_setup_table\n"
    ".globl __setup_end\n.set __setup_end, host_setup_table + 4 * 24\n");
static_assert(sizeof(struct obs_kernel_param) == 24);

namespace {

TEST(EarlyParam, EveryMatchingEarlyKeySeesTheWordUpToALoneDoubleDash)
{
	char line[] = "log_buf=1M quiet log-buf \"strict=a b\" -- log_buf=after";
	calls.clear();
	testing::internal::CaptureStderr();
	parse_early_options(line);
	std::string err = testing::internal::GetCapturedStderr();
	// "-" and "_" are equal in names; a quoted value loses its quotes.
	std::vector<std::string> want = { "a(1M)", "b(1M)", "a(null)", "b(null)", "refuses(a b)" };
	EXPECT_EQ(calls, want);
	EXPECT_EQ(err, "Malformed early option 'strict'\n");
}

TEST(EarlyParam, RunsOnceOverACopyOfTheBootLine)
{
	strcpy(boot_cmdline, "log_buf=64k");
	calls.clear();
	parse_early_param();
	parse_early_param();
	std::vector<std::string> want = { "a(64k)", "b(64k)" };
	EXPECT_EQ(calls, want);
	EXPECT_STREQ(boot_cmdline, "log_buf=64k");	// not cut up
}

} // namespace
