#include <gtest/gtest.h>
#include <string>

#include "boot.h"

/* The formatter's console and the setup's boot_params are not used here. */
static std::string out;
extern "C" void puts(const char *s) { out += s; }
struct boot_params boot_params;

TEST(SetupPrintf, MenuLinesAndMessages)
{
	char buf[128];

	setup_sprintf(buf, "%c %03X %4dx%-7s %-6s", '0', 0xf00, 80, "25", "VGA");
	EXPECT_STREQ(buf, "0 F00   80x25      VGA   ");
	setup_sprintf(buf, "%c %03X %4dx%-7s %-6s", 'a', 0x311, 1024, "768x16", "VESA");
	EXPECT_STREQ(buf, "a 311 1024x768x16  VESA  ");
	setup_sprintf(buf, "Undefined video mode number: %x\n", 0x1234);
	EXPECT_STREQ(buf, "Undefined video mode number: 1234\n");
	setup_sprintf(buf, "%d:%d ", 16, 3);
	EXPECT_STREQ(buf, "16:3 ");
	setup_sprintf(buf, "i%d86 [%5d] [%-3d] [%05d]", 6, -42, 7, 42);
	EXPECT_STREQ(buf, "i686 [  -42] [7  ] [00042]");
	out.clear();
	setup_printf("This kernel requires an %s CPU, ", "x86-64");
	EXPECT_EQ(out, "This kernel requires an x86-64 CPU, ");
}
